#pragma once
// Reading the installer's Windows resources byte by byte: the little-endian
// numbers of resource, icon and image headers.
#include <cstddef>
#include <cstdint>
#include <string>

inline unsigned u16(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s.at(at)) | static_cast<unsigned char>(s.at(at + 1)) << 8;
}

inline std::uint32_t u32(const std::string& s, std::size_t at) {
    return u16(s, at) | static_cast<std::uint32_t>(u16(s, at + 2)) << 16;
}

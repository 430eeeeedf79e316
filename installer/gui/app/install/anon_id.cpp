/*
 * Keeps one random identifier per data folder: stored text that can be used is returned as it
 * stands, otherwise a fresh 128-bit value is made, written and returned in hex.
 */
#include "installer/install/anon_id.hpp"

#include <array>
#include <cstdint>
#include <exception>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "updater/crypto.hpp"

namespace installer {

std::string new_anon_id() {
    std::array<std::uint8_t, 16> b{};
    updater::crypto::random_bytes(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10
    return host::text::to_hex(b.data(), b.size());
}

std::string read_or_create_anon_id(std::string_view data_dir) {
    const std::string path = host::winpath::join(data_dir, kAnonIdFile);
    try {
        const std::string content = host::fs::read_file(path);
        // Non-blank UTF-8 is enough here: the version and variant bits are not checked, so
        // whatever text the file holds stays the id.
        if (host::text::is_valid_utf8(content)) {
            std::string id = host::text::trim(content);
            if (!id.empty())
                return id;
        }
    } catch (const std::exception&) {
        // Missing or unreadable: a new id replaces it.
    }
    std::string id = new_anon_id();
    try {
        host::fs::create_dirs(data_dir);
        host::fs::write_file(path, id);
    } catch (const std::exception& e) {
        // A failed write costs only persistence: this call still returns its id, but a later one
        // may make a different id.
        host::log::debug("could not store the anonymous id in {}: {}", path, e.what());
    }
    return id;
}

}  // namespace installer

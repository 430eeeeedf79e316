#pragma once
// Release version texts: major.minor.patch with an optional leading v and an
// optional pre-release part after the first hyphen-minus. Reading is lenient
// and one-sided: a text that cannot be read yields nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

struct ParsedVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;         // 0 when missing or unreadable
    std::optional<std::string> pre;  // everything after the first '-', taken whole

    bool operator==(const ParsedVersion&) const = default;
};

std::optional<ParsedVersion> parse_version(std::string_view text);

// True when `a` ranks strictly below `b`: numbers first, then an absent
// pre-release above every present one, then pre-releases in byte order.
bool is_older_version(const ParsedVersion& a, const ParsedVersion& b);

}  // namespace updater

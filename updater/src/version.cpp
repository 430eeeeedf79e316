/*
 * Parses versions of the form major.minor, with an optional patch and pre-release text, and orders
 * them. parse_version drops a leading v, sets aside what follows the first dash and splits the
 * rest at dots for read_number; is_older_version compares the results field by field.
 */
#include "updater/version.hpp"

#include <vector>

namespace updater {

namespace {

std::optional<std::uint64_t> read_number(std::string_view part) {
    if (part.empty() || part == "+" || part == "-")
        return std::nullopt;
    if (part.front() == '+')
        part.remove_prefix(1);
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value never wraps: after 1844674407370955161 a digit of 5
        // still fits and a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<ParsedVersion> parse_version(std::string_view text) {
    if (text.starts_with('v'))
        text.remove_prefix(1);

    ParsedVersion v;
    std::string_view core = text;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        v.pre = std::string(text.substr(dash + 1));
    }

    // Splitting happens only at ASCII characters, never inside a multi-byte one.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dot = core.find('.', start);
        parts.push_back(
            core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() < 2)
        return std::nullopt;

    const auto major = read_number(parts[0]);
    const auto minor = read_number(parts[1]);
    if (!major || !minor)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    if (parts.size() > 2)
        v.patch = read_number(parts[2]).value_or(0);
    return v;
}

bool is_older_version(const ParsedVersion& a, const ParsedVersion& b) {
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    if (a.patch != b.patch)
        return a.patch < b.patch;
    // With equal numbers, a version without pre-release text is the newer one: 1.2.0-rc is older
    // than 1.2.0, never the reverse.
    if (!a.pre)
        return false;
    if (!b.pre)
        return true;
    // std::string compares as unsigned bytes, the shorter prefix first.
    return *a.pre < *b.pre;
}

}  // namespace updater

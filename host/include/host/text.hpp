#pragma once
// Unicode text helpers. All text in the program is UTF-8. The case and
// white-space data are tables generated at build time from the Unicode
// Character Database, so every platform answers the same.
#include <string>
#include <string_view>

namespace host::text {

bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD (the
// "lossy" text of a path or of a child's output).
std::string lossy_utf8(std::string_view bytes);

// Full, language-independent Unicode lower-casing: the unconditional mappings
// of SpecialCasing.txt (U+0130 becomes i and a combining dot above), the
// final-sigma rule, and UnicodeData.txt's simple mappings for the rest; no
// Turkish or Lithuanian rules. Invalid input is made lossy first.
std::string to_lower(std::string_view utf8);

// The simple upper-case mapping of one character (itself when it has none,
// and for surrogates and values beyond U+10FFFF): how Windows compares
// registry names, one UTF-16 unit at a time.
char32_t simple_upper(char32_t c) noexcept;

// Removes leading and trailing characters with the Unicode White_Space property.
std::string trim(std::string_view utf8);

// ASCII letters only: for names the protocols and Windows compare that way
// (header names, drive letters, image names, filter directives).
constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(const void* data, std::size_t size);

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = ascii_lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace host::text

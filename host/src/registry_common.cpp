/*
 * Turns text between UTF-8 and UTF-16 and lays values out as the bytes a registry value stores.
 * Both ways back to UTF-8 share one decoder, which either stops at an unpaired surrogate or
 * replaces it. The writers build their bytes locally, pass them to set_value and return its status
 * unchanged. The conversions, writers and path splitting keep nothing between calls; only a
 * KeyGuard holds state, the key it has to close.
 */
#include "host/registry.hpp"

#include <fmt/format.h>

#include "utf8_encode.hpp"
#include "windows_error_text.hpp"

// The parts of the registry interface that are the same over every hive:
// status texts, UTF-16 conversion, value writers and key-path splitting.
namespace host::registry {
namespace {

// Decodes UTF-16; an unpaired surrogate becomes U+FFFD, or ends the decoding
// with false when `strict`.
bool decode_utf16(std::u16string_view in, std::string& out, bool strict) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of `i` keeps the low half from being read again as unpaired.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (strict)
                return false;
            c = 0xFFFD;
        }
        text::append_utf8(c, out);
    }
    return true;
}

}  // namespace

std::string status_text(Status status) {
    const char* message = windows_error_text(static_cast<int>(status));
    return fmt::format("{} (os error {})", message ? message : "Unknown error.", status);
}

void KeyGuard::reset() {
    // Zero stands for no key. Clearing the field afterwards makes a second reset do nothing
    // instead of closing the same key twice.
    if (key_.value != 0)
        close_key(key_);
    key_ = Key{};
}

std::u16string to_utf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    while (i < utf8.size()) {
        const unsigned char b = byte(i);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        // Continuation bytes that follow the lead; 99 marks a byte that cannot lead, which alone
        // becomes one U+FFFD.
        std::size_t need = b < 0x80                   ? 0
                           : (b >= 0xC2 && b <= 0xDF) ? 1
                           : (b >= 0xE0 && b <= 0xEF) ? 2
                           : (b >= 0xF0 && b <= 0xF4) ? 3
                                                      : 99;
        if (need == 0) {
            cp = b;
        } else if (need != 99) {
            // The shift leaves the lead byte's payload bits: mask 0x1F, 0x0F or 0x07 for one, two
            // or three continuation bytes.
            char32_t value = b & (0x3F >> need);
            std::size_t k = 1;
            for (; k <= need && i + k < utf8.size(); ++k) {
                const unsigned char c = byte(i + k);
                // The allowed range of the second byte rules out overlong
                // forms, surrogates and values above U+10FFFF.
                unsigned char lo = 0x80, hi = 0xBF;
                if (k == 1 && b == 0xE0)
                    lo = 0xA0;
                if (k == 1 && b == 0xED)
                    hi = 0x9F;
                if (k == 1 && b == 0xF0)
                    lo = 0x90;
                if (k == 1 && b == 0xF4)
                    hi = 0x8F;
                if (c < lo || c > hi)
                    break;
                value = (value << 6) | (c & 0x3F);
            }
            // Reached only when every continuation byte was present and in range. For E2 82 at the
            // end of the text, k stops at 2 and both bytes are consumed; for E2 41 it stops at 1,
            // so 41 is still read as a letter.
            if (k == need + 1) {
                cp = value;
                len = need + 1;
            } else {
                len = k;  // a maximal invalid prefix becomes one U+FFFD
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::optional<std::string> to_utf8(std::u16string_view utf16) {
    std::string out;
    // On failure `out` may already hold the text before the bad unit, so it is dropped.
    if (!decode_utf16(utf16, out, true))
        return std::nullopt;
    return out;
}

std::string to_utf8_lossy(std::u16string_view utf16) {
    std::string out;
    decode_utf16(utf16, out, false);
    return out;
}

Status set_string_value(Key key, std::u16string_view name, std::string_view utf8, ValueType type) {
    std::u16string wide = to_utf16(utf8);
    // The terminator is stored as part of the data, so an empty text still writes two bytes.
    wide += u'\0';
    std::vector<std::uint8_t> bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return set_value(key, name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

Status set_dword_value(Key key, std::u16string_view name, std::uint32_t value) {
    // Low byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 24)};
    return set_value(key, name, kRegDword, bytes, 4);
}

std::vector<std::u16string> split_key_path(std::u16string_view key_path) {
    std::vector<std::u16string> out;
    std::size_t start = 0;
    while (start <= key_path.size()) {
        std::size_t end = key_path.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = key_path.size();
        if (end > start)
            out.emplace_back(key_path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace host::registry

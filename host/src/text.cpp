#include "host/text.hpp"

#include <cstdint>

#include "utf8_encode.hpp"

namespace host::text {
namespace {

// One record per distinct set of case data; the generated tables map each
// code point to one in two steps.
struct CaseRecord {
    std::int32_t lower;  // simple lower-case mapping, as a difference
    std::int32_t upper;  // simple upper-case mapping, as a difference
    std::uint8_t flags;
    std::uint16_t special;  // index into kSpecialLower (0: none)
};
constexpr std::uint8_t kCased = 1;
constexpr std::uint8_t kCaseIgnorable = 2;
constexpr std::uint8_t kWhiteSpace = 4;

#include "unicode_case_tables.inc"

const CaseRecord& record(char32_t c) noexcept {
    if (c > 0x10FFFF)
        return kRecords[0];
    constexpr char32_t mask = (char32_t{1} << kBlockShift) - 1;
    const std::size_t block = kStage1[c >> kBlockShift];
    return kRecords[kStage2[(block << kBlockShift) | (c & mask)]];
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or, when it is
// invalid, minus the length of its maximal subpart (at least 1): the bytes one
// U+FFFD stands for.
int sequence_length(std::string_view s) noexcept {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = b(0);
    if (lead < 0x80)
        return 1;
    int need;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            lo = 0xA0;
        if (lead == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<std::size_t>(i) >= s.size())
            return -i;
        const std::uint8_t c = b(i);
        const bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok)
            return -i;
    }
    return need + 1;
}

// Decodes the code point of a valid sequence.
char32_t decode(std::string_view s, int length) noexcept {
    const auto b = [&](int i) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i])); };
    switch (length) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// The next character of `s` (U+FFFD for an invalid sequence) and the bytes it
// takes.
char32_t next(std::string_view s, std::size_t& length) noexcept {
    const int n = sequence_length(s);
    if (n < 0) {
        length = static_cast<std::size_t>(-n);
        return 0xFFFD;
    }
    length = static_cast<std::size_t>(n);
    return decode(s, n);
}

// Whether a cased letter comes next, case-ignorable characters skipped (the
// forward half of the final-sigma condition).
bool cased_letter_follows(std::string_view s) noexcept {
    while (!s.empty()) {
        std::size_t n = 0;
        const std::uint8_t flags = record(next(s, n)).flags;
        if (!(flags & kCaseIgnorable))
            return (flags & kCased) != 0;
        s.remove_prefix(n);
    }
    return false;
}

bool is_white_space(std::string_view s, int length) noexcept {
    return (record(decode(s, length)).flags & kWhiteSpace) != 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const int n = sequence_length(bytes);
        if (n < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const int n = sequence_length(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(n)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            out.append(kReplacement);
            bytes.remove_prefix(static_cast<std::size_t>(-n));
        }
    }
    return out;
}

std::string to_lower(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // Whether the last character that is not case-ignorable was cased: the
    // backward half of the final-sigma condition, kept while walking.
    bool after_cased = false;
    while (!utf8.empty()) {
        // A run of ASCII is copied and lowered in place. Only its last
        // character that is not case-ignorable (the apostrophe, full stop,
        // colon, circumflex and grave accent are) steers the final-sigma
        // state.
        std::size_t run = 0;
        while (run < utf8.size() && static_cast<unsigned char>(utf8[run]) < 0x80) ++run;
        if (run > 0) {
            const std::size_t at = out.size();
            out.resize(at + run);
            char* to = out.data() + at;
            for (std::size_t i = 0; i < run; ++i) to[i] = ascii_lower(utf8[i]);
            for (std::size_t i = run; i > 0; --i) {
                const std::uint8_t flags = record(static_cast<unsigned char>(utf8[i - 1])).flags;
                if (!(flags & kCaseIgnorable)) {
                    after_cased = (flags & kCased) != 0;
                    break;
                }
            }
            utf8.remove_prefix(run);
            if (utf8.empty())
                break;
        }
        std::size_t n = 0;
        const char32_t c = next(utf8, n);
        utf8.remove_prefix(n);
        const CaseRecord& r = record(c);
        if (c == kFinalSigmaCapital && after_cased && !cased_letter_follows(utf8)) {
            append_utf8(kFinalSigmaSmall, out);
        } else if (r.special != 0) {
            out += kSpecialLower[r.special];
        } else {
            append_utf8(static_cast<char32_t>(static_cast<std::int32_t>(c) + r.lower), out);
        }
        if (!(r.flags & kCaseIgnorable))
            after_cased = (r.flags & kCased) != 0;
    }
    return out;
}

char32_t simple_upper(char32_t c) noexcept {
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + record(c).upper);
}

std::string trim(std::string_view utf8) {
    const std::string valid = lossy_utf8(utf8);
    std::string_view s = valid;
    while (!s.empty()) {
        const int n = sequence_length(s);
        if (!is_white_space(s, n))
            break;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    // Walk back to the start of the last character: continuation bytes are 10xxxxxx.
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        const std::string_view last = s.substr(start);
        if (!is_white_space(last, static_cast<int>(last.size())))
            break;
        s.remove_suffix(last.size());
    }
    return std::string(s);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

std::string to_hex(const void* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace host::text

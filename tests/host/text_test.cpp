#include "host/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "utf8_encode.hpp"

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

std::string utf8(char32_t c) {
    std::string out;
    host::text::append_utf8(c, out);
    return out;
}

// The encoder every table and text of the library is written with, at each
// length's first and last code point.
TEST(Text, EncodesEachCodePointAsItsUtf8Bytes) {
    const std::pair<char32_t, std::string> table[] = {
        {U'\0', std::string("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [c, bytes] : table)
        EXPECT_EQ(utf8(c), bytes) << "U+" << std::hex << static_cast<unsigned>(c);
}

TEST(Text, Utf8ValidityAndLossyReplacement) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    } const table[] = {
        {"", true, ""},
        {"plain ASCII", true, "plain ASCII"},
        {"Ä ε 한 😀", true, "Ä ε 한 😀"},
        {"a\x80"
         "b",
         false, "a" + kFFFD + "b"},
        {"\xFF\xFE", false, kFFFD + kFFFD},
        // a truncated sequence is one maximal subpart: one replacement
        {"\xE2\x82"
         "x",
         false, kFFFD + "x"},
        {"\xF0\x9F\x98", false, kFFFD},
        // overlong forms and surrogates are invalid byte by byte
        {"\xC0\xAF", false, kFFFD + kFFFD},
        {"\xE0\x80\xAF", false, kFFFD + kFFFD + kFFFD},
        {"\xED\xA0\x80", false, kFFFD + kFFFD + kFFFD},
        // beyond U+10FFFF
        {"\xF4\x90\x80\x80", false, kFFFD + kFFFD + kFFFD + kFFFD},
        {"\xF5\x80", false, kFFFD + kFFFD},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(host::text::is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(host::text::lossy_utf8(c.bytes), c.lossy);
    }
}

TEST(Text, FullUnicodeLowerCase) {
    struct Case {
        const char* in;
        std::string out;
    } const table[] = {
        {"C:\\PROGRAM FILES\\Tovrane", "c:\\program files\\tovrane"},
        {"ÄÖÜ", "äöü"},
        // the final-sigma rule: Σ at the end of a word becomes ς
        {"ΟΔΟΣ", "οδος"},
        {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
        {"Σ", "σ"},
        {"ΣΑ", "σα"},
        {"ΑΣΑ", "ασα"},
        {"aΣ", "aς"},                  // any cased letter before it counts
        {"1Σ", "1σ"},                  // a digit is no cased letter
        {"ΑΣ1", "ας1"},                // nor after it
        {"ΑΣ-Β", "ας-β"},              // a hyphen ends the word
        {"ΑΣ.", "ας."},                // case-ignorable characters are skipped ...
        {"Α'Σ", "α'ς"},                // ... before it
        {"ΑΣ'Α", "ασ'α"},              // ... and after it
        {"ΑΣ\xCC\x81", "ας\xCC\x81"},  // a combining accent after it
        {"\xCC\x81Σ", "\xCC\x81σ"},    // only ignorable characters before it
        {"ΑΣΣ", "ασς"},
        // U+0130 lower-cases to i followed by a combining dot above (root locale)
        {"\xC4\xB0", "i\xCC\x87"},
        {"İSTANBUL", "i\xCC\x87stanbul"},
        // no Turkish rules: I is i, and the dotless ı stays as it is
        {"IıI", "iıi"},
        // ß has no single lower-case letter to become; ẞ becomes ß
        {"STRAßE ẞ", "straße ß"},
        {"ΆΈΉΊΌΎΏ ϴ", "άέήίόύώ θ"},
        {"ДОКУМЕНТЫ Ё Ї", "документы ё ї"},
        {"ＡＢＣ", "ａｂｃ"},
        // titlecase digraphs, the Kelvin and Ångström signs
        {"ǅ ǈ", "ǆ ǉ"},
        {"\xE2\x84\xAA\xE2\x84\xAB", "kå"},
        // mappings that change the UTF-8 length
        {"ȺȾ", "ⱥⱦ"},
        {"ⱯⱭ", "ɐɑ"},
        // beyond the BMP: Deseret, Osage, Adlam
        {"𐐀𐐧", "𐐨𐑏"},
        {"𐒰", "𐓘"},
        {"𞤀", "𞤢"},
        // scripts without case, symbols and unassigned code points are unchanged
        {"文件夹 한국어 日本語 ٣ ₿ 😀", "文件夹 한국어 日本語 ٣ ₿ 😀"},
        {"\xF3\xB0\x80\x80\xF0\xAF\xA8\x9E\xEF\xBF\xBF", "\xF3\xB0\x80\x80\xF0\xAF\xA8\x9E\xEF\xBF\xBF"},
        // invalid bytes are made lossy first
        {"A\xFF"
         "B",
         "a" + kFFFD + "b"},
        {"ΑΣ\xFF", "ας" + kFFFD},
        {"", ""},
    };
    for (const auto& c : table) EXPECT_EQ(host::text::to_lower(c.in), c.out) << c.in;
}

// Every character, alone: the tables give valid UTF-8, lower-casing twice
// changes nothing more, and only U+0130 becomes more than one character.
TEST(Text, LowerCaseOfEveryCharacterIsStable) {
    const auto characters = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(), [](char b) { return (b & 0xC0) != 0x80; });
    };
    std::size_t changed = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string text = utf8(c);
        const std::string lower = host::text::to_lower(text);
        ASSERT_TRUE(host::text::is_valid_utf8(lower)) << "U+" << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(host::text::to_lower(lower), lower) << "U+" << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(characters(lower), c == 0x130 ? 2 : 1) << "U+" << std::hex << static_cast<unsigned>(c);
        if (lower != text)
            ++changed;
    }
    // Unicode 15 has 1,433 characters with a lower-case mapping; a table
    // that maps almost nothing, or far too much, is broken.
    EXPECT_GT(changed, 1300u);
    EXPECT_LT(changed, 1600u);
}

TEST(Text, SimpleUpperCaseMapsOneCharacterToOne) {
    using host::text::simple_upper;
    const std::pair<char32_t, char32_t> table[] = {
        {U'a', U'A'},   {U'Z', U'Z'}, {U'0', U'0'},   {U'ä', U'Ä'},     {U'ÿ', U'Ÿ'},
        {U'ß', U'ß'},   {U'ı', U'I'}, {U'i', U'I'},   {U'σ', U'Σ'},     {U'ς', U'Σ'},
        {U'µ', U'Μ'},   {U'ſ', U'S'}, {U'ǆ', U'Ǆ'},   {U'ǅ', U'Ǆ'},     {U'ё', U'Ё'},
        {U'ａ', U'Ａ'}, {U'𐐨', U'𐐀'}, {U'文', U'文'}, {0xD800, 0xD800}, {0x110000, 0x110000},
    };
    for (const auto& [c, upper] : table) EXPECT_EQ(simple_upper(c), upper) << std::hex << unsigned(c);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string in;
        std::string out;
    } const table[] = {
        {"  a b  ", "a b"},
        {"\t\r\n x \n", "x"},
        // NBSP, ideographic space, line separator, next line (U+0085)
        {"\xC2\xA0\xE3\x80\x80"
         "x\xE2\x80\xA8\xC2\x85",
         "x"},
        // zero width space is not White_Space
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},
        {"   ", ""},
        {"", ""},
        {"é ", "é"},
        // medium mathematical space and narrow no-break space are, the
        // Mongolian vowel separator and the byte order mark are not
        {"\xE2\x81\x9F"
         "x\xE2\x80\xAF",
         "x"},
        {"\xE1\xA0\x8E"
         "x\xEF\xBB\xBF",
         "\xE1\xA0\x8E"
         "x\xEF\xBB\xBF"},
    };
    for (const auto& c : table) EXPECT_EQ(host::text::trim(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Text, HexDigitsOfEitherCaseAndNothingElse) {
    using host::text::hex_digit_value;
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC3'})
        EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
}

}  // namespace

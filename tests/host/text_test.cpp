#include "host/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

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
        // U+0130 lower-cases to i followed by a combining dot above (root locale)
        {"\xC4\xB0", "i\xCC\x87"},
        {"İSTANBUL", "i\xCC\x87stanbul"},
        // invalid bytes are made lossy first
        {"A\xFF"
         "B",
         "a" + kFFFD + "b"},
        {"", ""},
    };
    for (const auto& c : table) EXPECT_EQ(host::text::to_lower(c.in), c.out) << c.in;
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

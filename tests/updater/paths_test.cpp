/*
 * Checks updater::same_path against a table of path pairs, each with its expected verdict.
 * GoogleTest turns every row into a named test, and the one test body compares the pair in both
 * argument orders. The rows pin a comparison by components: letter case, repeated or trailing
 * separators and single dots do not count, while roots, double dots and a verbatim prefix do.
 */
#include "updater/paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The strings are raw bytes and need not be valid UTF-8. The last row ends one path in a lone FF
// byte and expects it to equal the replacement character U+FFFD, the bytes EF BF BD.
struct SamePathCase {
    // Becomes the test's name through the lambda below the table, so it must be unique there and
    // hold only characters GoogleTest accepts in a name.
    const char* name;
    std::string a, b;
    bool equal;
};

class SamePathTable : public ::testing::TestWithParam<SamePathCase> {};

TEST_P(SamePathTable, ComparesComponentsIgnoringCase) {
    const auto& c = GetParam();
    EXPECT_EQ(updater::same_path(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // Swapping the arguments catches folding that is applied to one side only.
    EXPECT_EQ(updater::same_path(c.b, c.a), c.equal);
}

// The letter rows follow lower-casing, not full case folding. C4 B0 (U+0130) becomes "i" plus the
// combining dot CC 87, so two bytes equal three and a length test on the raw text would be wrong.
// A capital sigma depends on its place: it matches ς at the end of a word and σ elsewhere. Capital
// ẞ matches ß, but ß never matches "SS".
INSTANTIATE_TEST_SUITE_P(
    Rules, SamePathTable,
    ::testing::Values(SamePathCase{"SeparatorsCaseTrailing", "C:\\Program Files\\Tovrane",
                                   "c:/program files/tovrane/", true},
                      SamePathCase{"RepeatedSeparators", "C:\\\\a//b", "C:\\a\\b", true},
                      SamePathCase{"LeadingDot", ".\\a", "a", true},
                      SamePathCase{"InnerDots", "C:\\a\\.\\b\\.", "C:\\a\\b", true},
                      SamePathCase{"RootMatters", "C:\\a", "C:a", false},
                      SamePathCase{"NoDoubleDotResolution", "C:\\x\\..\\y", "C:\\y", false},
                      SamePathCase{"DoubleDotKept", "C:\\x\\..\\y", "c:/X/../Y", true},
                      SamePathCase{"VerbatimPrefixDiffers", "\\\\?\\C:\\a", "C:\\a", false},
                      SamePathCase{"VerbatimCase", "\\\\?\\C:\\A", "\\\\?\\c:\\a", true},
                      // After a verbatim prefix only "\" separates: "a/b" is one name.
                      SamePathCase{"VerbatimSlashIsAName", "\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", false},
                      SamePathCase{"VerbatimSlashSameName", "\\\\?\\C:\\a/b", "\\\\?\\c:\\A/B", true},
                      SamePathCase{"UncShare", "\\\\Server\\Share\\x", "\\\\server\\SHARE\\X\\", true},
                      SamePathCase{"UncOtherShare", "\\\\server\\share1\\x", "\\\\server\\share2\\x", false},
                      SamePathCase{"NonAsciiUmlaut", "C:\\Ä", "c:\\ä", true},
                      SamePathCase{"FinalSigma", "C:\\ΟΔΟΣ", "C:\\οδος", true},
                      SamePathCase{"CapitalSigmaMidWord", "C:\\ΣΑ", "C:\\σα", true},
                      SamePathCase{"FinalSigmaIsNotMedial", "C:\\ΟΔΟΣ", "C:\\οδοσ", false},
                      SamePathCase{"DottedCapitalI", "C:\\\xC4\xB0stanbul", "C:\\i\xCC\x87stanbul", true},
                      SamePathCase{"DottedCapitalIIsNotPlainI", "C:\\\xC4\xB0", "C:\\i", false},
                      // No Turkish rules: the dotless ı is a letter of its own.
                      SamePathCase{"DotlessIIsNotI", "C:\\ı", "C:\\I", false},
                      SamePathCase{"GermanSharpS", "C:\\STRAẞE", "c:\\straße", true},
                      SamePathCase{"SharpSIsNotSs", "C:\\straße", "C:\\STRASSE", false},
                      SamePathCase{"Cyrillic", "C:\\Документы", "c:\\документы", true},
                      SamePathCase{"KelvinSignIsK", "C:\\\xE2\x84\xAA", "C:\\k", true},
                      SamePathCase{"DeseretBeyondTheBmp", "C:\\𐐀", "C:\\𐐨", true},
                      SamePathCase{"DifferentNames", "C:\\a", "C:\\b", false},
                      SamePathCase{"DifferentLength", "C:\\a", "C:\\a\\b", false},
                      SamePathCase{"InvalidTextIsReplaced", "C:\\a\xFF", "C:\\A\xEF\xBF\xBD", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

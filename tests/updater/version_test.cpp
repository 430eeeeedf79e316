/*
 * Checks parse_version, which turns a text into major, minor, patch and an optional pre-release,
 * and is_older_version, which ranks two such results. Tables of texts and expected results drive
 * the first three tests; the last compares a set of versions pairwise. Reading is strict about
 * major and minor, where a bad number yields nothing, and lenient about patch, where it becomes 0.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace {

using updater::is_older_version;
using updater::parse_version;
using updater::ParsedVersion;

constexpr std::uint64_t kMax = UINT64_MAX;

TEST(Version, Reading) {
    struct Case {
        std::string text;
        ParsedVersion expected;
    };
    // What precedes the first hyphen is split at the dots, so 1.2.3+build.5 has the patch part
    // 3+build, which is no number and gives 0. A pre-release of {} means there was no hyphen,
    // while an empty string means nothing follows it; the two rank differently.
    const Case cases[] = {
        {"v1.2.3-beta.1", {1, 2, 3, "beta.1"}},
        {"1.2", {1, 2, 0, {}}},
        {"1.2.3.4", {1, 2, 3, {}}},
        {"1.2.x", {1, 2, 0, {}}},
        // The pre-release starts at the first hyphen-minus, also inside the patch part.
        {"1.2.-3", {1, 2, 0, "3"}},
        {"1.2.99999999999999999999", {1, 2, 0, {}}},
        {"1.2.3 ", {1, 2, 0, {}}},
        {"1.2.3+build.5", {1, 2, 0, {}}},
        {"1.2.3-beta+build.5", {1, 2, 3, "beta+build.5"}},
        {"1.2.3-rc-1", {1, 2, 3, "rc-1"}},
        {"1.2-rc1", {1, 2, 0, "rc1"}},
        {"1.2.3-", {1, 2, 3, ""}},
        {"+1.+2.+3", {1, 2, 3, {}}},
        {"01.002.0003", {1, 2, 3, {}}},
        {"18446744073709551615.0", {kMax, 0, 0, {}}},
        // u64 limits in every position; one more fails major or minor and zeroes the patch.
        {"18446744073709551615.18446744073709551615.18446744073709551615", {kMax, kMax, kMax, {}}},
        {"1.2.18446744073709551616", {1, 2, 0, {}}},
        {"1.2.+", {1, 2, 0, {}}},
        {"1.2.3+b", {1, 2, 0, {}}},
        // Multi-byte UTF-8: splits fall only at ASCII characters.
        {"1.2.3-\xCE\xB2\xC3\xA9ta", {1, 2, 3, "\xCE\xB2\xC3\xA9ta"}},
        {"1.2.\xC3\xA9", {1, 2, 0, {}}},
        {"1.2.3-\xE2\x80\x94-\xF0\x9F\x98\x80", {1, 2, 3, "\xE2\x80\x94-\xF0\x9F\x98\x80"}},
    };
    for (const Case& c : cases) {
        auto v = parse_version(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.expected) << c.text;
    }
}

TEST(Version, TextsThatYieldNothing) {
    // A hyphen ends the numbers here too: 1.- leaves an empty minor, and -1.2 leaves no numbers at
    // all. One lowercase v is accepted in front, so V1.2.3 and vv1.2 fail on the major.
    const std::string texts[] = {
        "",
        "v",
        "1",
        "1.x",
        "x.1",
        "1..3",
        ".1.2",
        "-1.2",
        "v-1.2",
        "V1.2.3",
        "vv1.2",
        " 1.2.3",
        "1 .2",
        "+.1",
        "18446744073709551616.0",
        "0.18446744073709551616",
        "+",
        "-",
        ".",
        "1.-",
        "1.+",
        // Multi-byte input: a full-width digit, a letter, a lone continuation byte, a cut-off sequence.
        "\xEF\xBC\x91.2.3",
        "\xC3\xA9.1",
        "1.\xC3\xA9",
        "v\xC3\xA9",
        "\x80.1",
        "1.\xE2\x82",
        "\xF0\x9F\x98\x80",
    };
    for (const std::string& t : texts) EXPECT_FALSE(parse_version(t).has_value()) << t;
}

TEST(Version, Ranking) {
    struct Case {
        std::string first, second;
        bool older;
    };
    // Pre-releases are compared byte by byte, not as numbers: beta.10 is older than beta.2 because
    // 1 sorts before 2. Bytes count as unsigned, so é (first byte 0xC3) follows z (0x7A).
    // 1.2.3+build reads as 1.2.0, which is why 1.2.1 is not older.
    const Case cases[] = {
        {"1.2.2", "1.2.3", true},
        {"1.10.0", "1.9.9", false},
        {"2.0.0", "1.99.99", false},
        {"1.2", "1.2.0", false},
        {"v1.2.3", "1.2.3", false},
        {"1.2.3-rc1", "1.2.3", true},
        {"1.2.3", "1.2.3-rc1", false},
        {"1.2.3-", "1.2.3", true},
        {"1.2.3-beta.10", "1.2.3-beta.2", true},
        {"1.2.3-RC1", "1.2.3-rc1", true},
        {"1.2.3-rc1", "1.2.3-rc1", false},
        {"1.2.1", "1.2.3+build", false},
        // More: the reverse directions, prefixes, u64 limits and bytes above 0x7F.
        {"1.2.3", "1.2.2", false},
        {"1.2.3-", "1.2.3-a", true},
        {"1.2.3-a", "1.2.3-", false},
        {"1.2.3-rc", "1.2.3-rc.1", true},
        {"18446744073709551614.0", "18446744073709551615.0", true},
        {"0.18446744073709551615", "1.0", true},
        {"1.2.3-z", "1.2.3-\xC3\xA9", true},
    };
    for (const Case& c : cases) {
        auto a = parse_version(c.first);
        auto b = parse_version(c.second);
        ASSERT_TRUE(a && b) << c.first << " / " << c.second;
        EXPECT_EQ(is_older_version(*a, *b), c.older) << c.first << " < " << c.second;
    }
}

TEST(Version, RankingIsATotalOrderConsistentWithEquality) {
    const std::string texts[] = {"1.2.3", "1.2.3-", "1.2.3-a", "1.2.3-B",
                                 "1.2.4", "0.9",    "v1.2.3",  "1.2.3-a.b"};
    for (const auto& x : texts) {
        for (const auto& y : texts) {
            auto a = *parse_version(x);
            auto b = *parse_version(y);
            // The sum is 0 for equal versions, 1 when one is older, and 2 if each claimed to be
            // older than the other. 1.2.3 and v1.2.3 differ as texts but read the same, so they
            // must give 0.
            const int below = is_older_version(a, b) + is_older_version(b, a);
            EXPECT_EQ(below == 0, a == b) << x << " vs " << y;
            EXPECT_LE(below, 1) << x << " vs " << y;
        }
    }
}

}  // namespace

// The log line, the level filter and the capture: the same on every platform.
#include "host/log.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "host/log_capture.hpp"

namespace {

// The level is right-aligned in five characters, so INFO and WARN carry a leading space and the
// message starts in the same column at every level.
TEST(LogLine, LayoutForEveryLevel) {
    const std::pair<host::log::Level, const char*> table[] = {
        {host::log::Level::Trace, "TRACE"}, {host::log::Level::Debug, "DEBUG"},
        {host::log::Level::Info, " INFO"},  {host::log::Level::Warn, " WARN"},
        {host::log::Level::Error, "ERROR"},
    };
    // regex_match has to cover the whole line: six fraction digits, the Z, one space on each side
    // of the level and a single newline at the end. Group 1 is the padded level.
    const std::regex layout(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (.{5}) 한국어 message\n)");
    for (const auto& [level, text] : table) {
        const std::string line = host::log::format_line(level, "한국어 message");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
        EXPECT_EQ(m[1], text);
    }
}

// The time stamp is the current UTC time, as the C library's calendar has it.
TEST(LogLine, StampIsTheCurrentUtcTime) {
    const auto utc_now = [] {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
#ifdef _WIN32
        // gmtime_s here takes the result first and the time second; gmtime_r takes them the other
        // way round.
        gmtime_s(&tm, &t);
#else
        gmtime_r(&t, &tm);
#endif
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
        return std::string(text);
    };
    // The clock is read on both sides of the call, so a second that turns over in between cannot
    // fail the test. Fixed-width, zero-padded fields make string order the same as time order.
    const std::string before = utc_now();
    // 19 characters reach from the year to the seconds (10 for the date, the T, 8 for the time),
    // the same length as the strftime text.
    const std::string stamp = host::log::format_line(host::log::Level::Info, "x").substr(0, 19);
    const std::string after = utc_now();
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

TEST(LogCapture, RecordsEventsWithoutAnInstalledLogger) {
    host::log::Capture capture;
    host::log::info("[Config] {} of {}", 1, "two");
    EXPECT_TRUE(capture.contains(host::log::Level::Info, "[Config] 1 of two"));
}

using host::log::Level;

TEST(LogFilter, Table) {
    // The left side is nullopt for an unset value; on the right nullopt means that no level
    // passes. Unset and empty therefore differ: the first gives Info, the second silence.
    const std::pair<std::optional<std::string>, std::optional<Level>> table[] = {
        {std::nullopt, Level::Info},
        {"", std::nullopt},
        {"trace", Level::Trace},
        {"debug", Level::Debug},
        {"info", Level::Info},
        {"warn", Level::Warn},
        {"error", Level::Error},
        {"off", std::nullopt},
        {"DEBUG", Level::Debug},
        {"Warn", Level::Warn},
        {"error,,", Level::Error},
        {",debug", Level::Debug},
        {"info,debug", Level::Debug},  // the later directive wins
        {"debug,off", std::nullopt},
        {",,", std::nullopt},      // no directive at all lets nothing through
        {"verbose", Level::Info},  // one bad piece: the default, silently
        {"error,nonsense", Level::Info},
        {" warn", Level::Info},
        {"warning", Level::Info},
        {"tovrane=debug", Level::Info},
        {"3", Level::Info},
        {std::string("debug\xff"), Level::Info},  // not UTF-8
    };
    for (const auto& [value, level] : table) {
        // The brackets make spaces visible in a failure and tell an empty value from an unset one.
        EXPECT_EQ(host::log::parse_filter(value), level) << (value ? "[" + *value + "]" : "unset");
    }
}

}  // namespace

#include "host/log.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(LogLine, LayoutForEveryLevel) {
    const std::pair<host::log::Level, const char*> table[] = {
        {host::log::Level::Trace, "TRACE"}, {host::log::Level::Debug, "DEBUG"},
        {host::log::Level::Info, " INFO"},  {host::log::Level::Warn, " WARN"},
        {host::log::Level::Error, "ERROR"},
    };
    const std::regex layout(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (.{5}) 한국어 message\n)");
    for (const auto& [level, text] : table) {
        const std::string line = host::log::format_line(level, "한국어 message");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
        EXPECT_EQ(m[1], text);
    }
}

TEST(LogCapture, RecordsEventsWithoutAnInstalledLogger) {
    host::log::Capture capture;
    host::log::info("[Config] {} of {}", 1, "two");
    EXPECT_TRUE(capture.contains(host::log::Level::Info, "[Config] 1 of two"));
}

}  // namespace

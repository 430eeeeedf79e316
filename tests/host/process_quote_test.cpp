// The Windows command-line quoting, the same on every platform.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/process.hpp"

namespace {

using host::process::build_command_line;
using host::process::quote_arg;
using host::process::split_command_line;

TEST(Quoting, RoundTripsThroughTheWindowsSplitter) {
    const std::vector<std::string> cases = {
        "plain",
        "",
        "with space",
        "tab\there",
        "new\nline",
        "trailing\\",
        "trailing two\\\\",
        "C:\\Program Files\\Tovrane\\",
        "\\\\server\\share\\dir",
        "embedded \"quotes\" inside",
        "\"",
        "\"\"",
        "\\",
        "\\\"",
        "back\\\\\"slash quote",
        "a\\\\\\b",
        "ends in quote\"",
        "ünïcødé 한국어",
        "DOMAIN\\user:(OI)(CI)F",
    };
    for (const auto& arg : cases) {
        const std::vector<std::string> args = {"C:\\Program Files\\x.exe", arg, "next"};
        const std::string line = build_command_line(args);
        EXPECT_EQ(split_command_line(line), args) << "argument [" << arg << "] line [" << line << "]";
    }
    // All at once, so that neighbours cannot swallow each other.
    std::vector<std::string> all = {"prog"};
    all.insert(all.end(), cases.begin(), cases.end());
    EXPECT_EQ(split_command_line(build_command_line(all)), all);
}

TEST(Quoting, QuotesOnlyWhatNeedsIt) {
    const std::pair<std::string, std::string> table[] = {
        {"/grant", "/grant"},
        {"C:\\Tovrane\\.\\Data", "C:\\Tovrane\\.\\Data"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\\b c\\", "\"a\\b c\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"x\\\"y", "\"x\\\\\\\"y\""},
    };
    for (const auto& [arg, quoted] : table) EXPECT_EQ(quote_arg(arg), quoted) << arg;
}

TEST(Quoting, SplitsLikeCommandLineToArgvW) {
    const std::pair<std::string, std::vector<std::string>> table[] = {
        {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
        {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
        {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
        {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
        // A doubled quote inside quotes is a literal quote that also ends the
        // quoting (the C runtime since 2008 would stay quoted here).
        {R"(p a"b"" c d)", {"p", R"(ab")", "c", "d"}},
        {"p \t a  \t b ", {"p", "a", "b"}},
        {R"(p "" "")", {"p", "", ""}},
        // The program name knows no escapes: a backslash before its closing
        // quote is part of it.
        {R"("C:\Program Files\" rest)", {R"(C:\Program Files\)", "rest"}},
        {R"(C:\x\y.exe)", {R"(C:\x\y.exe)"}},
        {"", {}},
    };
    for (const auto& [line, args] : table) EXPECT_EQ(split_command_line(line), args) << line;
}

}  // namespace

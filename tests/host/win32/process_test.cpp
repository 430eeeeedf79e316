// What only the Windows backend's child processes do: the command line as
// the system splits it, cmd, variable names in any letter case. The rest is
// the process contract (process_contract_test.cpp).
#include "host/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

#include "fixtures/outcome.hpp"
#include "host/fs.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "temp_folder.hpp"

namespace process = host::process;

namespace {

std::string child_program() {
    const auto folder = host::winpath::parent(host::fs::current_exe());
    return host::winpath::join(folder.value_or(""), "host_child.exe");
}

process::Command child(std::vector<process::Arg> args) {
    process::Command command;
    command.program = child_program();
    command.args = std::move(args);
    return command;
}

std::wstring wide(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();
    return out;
}

}  // namespace

TEST(Win32Process, TheSplitterAgreesWithCommandLineToArgvW) {
    // The product's own splitter (used where no system splits for it) reads
    // each line as the system does.
    const std::string lines[] = {
        R"(p "abc" d e)",
        R"(p a\\\b d"e f"g h)",
        R"(p a\\\"b c d)",
        R"(p a\\\\"b c" d e)",
        R"(p a"b"" c d)",
        "p \t a  \t b ",
        R"(p "" "")",
        R"("C:\Program Files\" rest)",
        R"(C:\x\y.exe)",
        R"(p "unterminated)",
        R"(p \\\\" x)",
        R"(p """""" x)",
        "p 토브레인 \"Tovrané x\"",
    };
    for (const auto& line : lines) {
        int count = 0;
        wchar_t** argv = ::CommandLineToArgvW(wide(line).c_str(), &count);
        ASSERT_TRUE(argv) << line;
        std::vector<std::string> system;
        for (int i = 0; i < count; ++i) system.push_back(narrow(argv[i]));
        ::LocalFree(argv);
        EXPECT_EQ(process::split_command_line(line), system) << line;
    }
}

TEST(Win32Process, AVerbatimArgumentReachesTheCommandLineUnquoted) {
    // As cmd's /C takes ""<script>"": the child splits the text itself.
    const auto out =
        process::run(child({"args", "x", process::Arg::verbatim_text("\"\"C:\\a b\\s.cmd\"\""), "after"}));
    EXPECT_EQ(out.exit_code, 0) << out.err;
    auto expected = process::split_command_line("p x \"\"C:\\a b\\s.cmd\"\" after");
    expected.erase(expected.begin());
    EXPECT_EQ(fixtures::lines(out.out), expected);
    // Quoted by the argument rules it would have arrived whole, quotes and all.
    EXPECT_NE(fixtures::lines(out.out).at(1), "\"\"C:\\a b\\s.cmd\"\"");
}

TEST(Win32Process, AnAddedVariableReplacesOneInAnyLetterCase) {
    // Windows compares variable names without letter case.
    auto replaced = child({"env", "Path"});
    replaced.extra_env = {{"PATH", "C:\\only"}};
    EXPECT_EQ(process::run(replaced).out, "C:\\only");
}
TEST(Win32Process, ABareNameIsAProgramOfTheSystemFolder) {
    process::Command cmd;
    cmd.program = "cmd";
    cmd.args = {"/C", "exit 3"};
    EXPECT_EQ(process::run(cmd).exit_code, 3);
}

// Child processes through CreateProcessW, with a small Windows program.
#include "host/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

#include "host/fs.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "temp_folder.hpp"

namespace process = host::process;

namespace {

std::string child_program() {
    const auto folder = host::winpath::parent(host::fs::current_exe());
    return host::winpath::join(folder.value_or(""), "win32_child.exe");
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

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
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

TEST(Win32Process, ArgumentsArriveWholeThroughTheWindowsQuoting) {
    const std::vector<std::string> args{"plain",   "with space",    "",          "quote\"inside",
                                        "ends\\",  "C:\\Dir One\\", "tab\there", "토브레인",
                                        "Tovrané", "a\\\\\"b"};
    std::vector<process::Arg> list{"args"};
    for (const auto& a : args) list.emplace_back(a);
    const auto out = process::run(child(list));
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(lines(out.out), args);
}

TEST(Win32Process, AVerbatimArgumentReachesTheCommandLineUnquoted) {
    // As cmd's /C takes ""<script>"": the child splits the text itself.
    const auto out =
        process::run(child({"args", "x", process::Arg::verbatim_text("\"\"C:\\a b\\s.cmd\"\""), "after"}));
    EXPECT_EQ(out.exit_code, 0) << out.err;
    auto expected = process::split_command_line("p x \"\"C:\\a b\\s.cmd\"\" after");
    expected.erase(expected.begin());
    EXPECT_EQ(lines(out.out), expected);
    // Quoted by the argument rules it would have arrived whole, quotes and all.
    EXPECT_NE(lines(out.out).at(1), "\"\"C:\\a b\\s.cmd\"\"");
}

TEST(Win32Process, ExitCodeEnvironmentAndWorkingFolder) {
    EXPECT_EQ(process::run(child({"exit", "7"})).exit_code, 7);

    auto with_env = child({"env", "TOVRANE_CHILD_VALUE"});
    with_env.extra_env = {{"TOVRANE_CHILD_VALUE", "über 값"}};
    EXPECT_EQ(process::run(with_env).out, "über 값");
    // A variable of this process reaches the child too, and an added one
    // replaces it whatever its letter case.
    EXPECT_EQ(process::run(child({"env", "PATH"})).out.empty(), false);
    auto replaced = child({"env", "Path"});
    replaced.extra_env = {{"PATH", "C:\\only"}};
    EXPECT_EQ(process::run(replaced).out, "C:\\only");

    fixtures::TempFolder dir;
    auto in_folder = child({"cwd"});
    in_folder.working_dir = dir.path();
    EXPECT_TRUE(host::fs::same_file(process::run(in_folder).out, dir.path()));
}

TEST(Win32Process, DrainsBothPipesAtOnce) {
    // More than a pipe holds, on both streams in turn: reading one to its end
    // first would leave the child blocked on the other.
    const auto out = process::run(child({"streams", "1048576"}));
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, std::string(1048576, 'o'));
    EXPECT_EQ(out.err, std::string(1048576, 'e'));
}

TEST(Win32Process, TimeOutEndsTheChild) {
    auto slow = child({"sleep", "600000"});
    slow.timeout = std::chrono::milliseconds(200);
    const auto out = process::run(slow);
    EXPECT_TRUE(out.timed_out);
    EXPECT_NE(out.exit_code, 0);
}

// Ends the process `win32_child hold` started, named in its "started <pid>"
// line: it holds the test's own output too, which ctest waits for.
void end_holder(const std::string& out) {
    const DWORD pid =
        static_cast<DWORD>(std::strtoul(out.c_str() + std::min<std::size_t>(out.size(), 8), nullptr, 10));
    if (HANDLE holder = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        ::TerminateProcess(holder, 1);
        ::WaitForSingleObject(holder, 10'000);
        ::CloseHandle(holder);
    }
}

TEST(Win32Process, APipeHeldByWhatTheChildStartedIsNotWaitedForLongAfterTheChildEnded) {
    // The child has ended, but a process it started keeps both pipes open:
    // the run ends without a time-out of its own, with what the child wrote.
    const auto out = process::run(child({"hold", "600000"}));
    end_holder(out.out);
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.out.starts_with("started ")) << out.out;

    // A time-out that comes first still ends the run as one (and the job
    // ends what the child started).
    auto holding = child({"hold", "600000"});
    holding.timeout = std::chrono::milliseconds(500);
    const auto timed = process::run(holding);
    end_holder(timed.out);
    EXPECT_TRUE(timed.timed_out);
}

TEST(Win32Process, ProgramsAreFoundInTheSystemFolderAndMissingOnesFail) {
    // A bare name is a program of the system folder.
    process::Command cmd;
    cmd.program = "cmd";
    cmd.args = {"/C", "exit 3"};
    EXPECT_EQ(process::run(cmd).exit_code, 3);

    process::Command missing;
    missing.program = "tovrane-no-such-program";
    try {
        process::run(missing);
        FAIL() << "started a missing program";
    } catch (const host::OsError& e) {
        EXPECT_EQ(e.code(), 2);
    }
    fixtures::TempFolder dir;
    missing.program = dir / "missing.exe";
    EXPECT_THROW(process::run(missing), host::OsError);
}

TEST(Win32Process, DetachedStartsAndHandles) {
    fixtures::TempFolder dir;
    // A detached child outlives nothing here, but runs: its batch file leaves a mark.
    host::fs::write_file(dir / "mark.cmd", "@echo off\r\necho done> \"%~dp0mark.txt\"\r\n");
    process::Command script;
    script.program = "cmd";
    script.args = {"/D", "/C", process::Arg(dir / "mark.cmd", true)};
    process::spawn_detached(script);
    for (int i = 0; i < 600 && !host::fs::exists(dir / "mark.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(host::fs::exists(dir / "mark.txt"));

    EXPECT_NE(process::start_detached(child({"exit", "0"})), 0u);
    EXPECT_NE(process::current_process_id(), 0u);
}

TEST(Win32Process, RunasStartsTheProgramAndHandsBackAHandle) {
    // Under Wine "runas" starts without a prompt.
    auto handle = process::shell_execute_runas(child_program(), "sleep 100");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->wait_for(std::chrono::minutes(2)));
    EXPECT_TRUE(handle->wait_for(std::chrono::milliseconds(0)));

    auto slow = process::shell_execute_runas(child_program(), "sleep 1500");
    ASSERT_TRUE(slow);
    EXPECT_FALSE(slow->wait_for(std::chrono::milliseconds(100)));

    fixtures::TempFolder dir;
    EXPECT_THROW(process::shell_execute_runas(dir / "missing.exe", ""), host::OsError);
}

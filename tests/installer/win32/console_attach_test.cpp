// The real tovrane-installer.exe started from a console program the way a
// command prompt starts it: its standard handles are not redirected, so the
// elevated mode's line must reach the starter's console, in UTF-8, and the
// console, which outlives the installer, must keep its own code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/wine_path.hpp"
#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/scoped_var.hpp"
#include "host/wide.hpp"
#include "temp_folder.hpp"

namespace {

// The build names the programs by their Linux paths.
std::string windows_path(const std::string& path) {
    return fixtures::wine_path(path);
}

// Runs the installer with `args` through the console parent on a console of
// its own (made for it without a window: there is no display here) whose
// output code page is `code_page`, its output and error into the file
// `output` when one is named; gives the parent's report.
std::string run_on_console(unsigned code_page, const std::vector<std::string>& args,
                           const std::string& output = {}) {
    fixtures::TempFolder dir;
    const std::string report = dir / "report.txt";
    std::vector<std::string> installer = {windows_path(TOVRANE_INSTALLER_EXE)};
    installer.insert(installer.end(), args.begin(), args.end());
    std::vector<std::string> parent = {windows_path(TOVRANE_CONSOLE_PARENT_EXE), std::to_string(code_page),
                                       report, host::process::build_command_line(installer)};
    if (!output.empty())
        parent.push_back(output);
    const std::string line = host::process::build_command_line(parent);

    // Nothing inherited: the console parent and what it starts hold none of
    // this process's handles (under ctest, its output pipes).
    std::wstring wide_line = host::win32::widen(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, wide_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &process)) {
        ADD_FAILURE() << "console parent not started: error " << ::GetLastError();
        return {};
    }
    // Above the parent's own ceiling for the installer.
    if (::WaitForSingleObject(process.hProcess, 240000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, 120000);
        ADD_FAILURE() << "the console parent did not end";
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u) << "console parent failed";
    return host::fs::exists(report) ? host::fs::read_file(report) : std::string();
}

TEST(InstallerConsole, ElevatedModeWritesToTheStartersConsoleAndLeavesItsCodePage) {
    // The console shows the installer's UTF-8 whole only in code page 65001;
    // in the starter's own code page the account's name would be garbled.
    host::env::ScopedVar no_dialogs("TOVRANE_NO_DIALOGS", "1");
    struct Case {
        unsigned code_page;
        std::vector<std::string> args;
        std::string line;
    };
    const Case table[] = {
        {437,
         {"--elevate-mkdir", "Tovrane\\relative", "--grant", "x"},
         "elevate-mkdir: path must be absolute"},
        // Refused before anything is created; the name comes back in the line.
        {437,
         {"--elevate-mkdir", "C:\\Tovrane unknown\\Tovrané", "--grant", ".\\no such 사용자"},
         "elevate-mkdir: unknown account: .\\no such 사용자"},
        {850,
         {"--elevate-mkdir", "C:\\토브레인\\..\\x", "--grant", "x"},
         "elevate-mkdir: path must not contain . or .."},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.args[1]);
        const std::string expected =
            "stdio console\nexit 1\ncp " + std::to_string(c.code_page) + "\n" + c.line + "\n";
        EXPECT_EQ(run_on_console(c.code_page, c.args), expected);
    }
    EXPECT_FALSE(host::fs::exists("C:\\Tovrane unknown"));
}

TEST(InstallerConsole, ElevatedModeKeepsARedirectionOnAConsole) {
    // Started with `> file 2>&1` from a prompt, the line goes to the file as
    // it is, and the console is left alone.
    host::env::ScopedVar no_dialogs("TOVRANE_NO_DIALOGS", "1");
    fixtures::TempFolder dir;
    const std::string output = dir / "output.txt";
    EXPECT_EQ(
        run_on_console(
            437, {"--elevate-mkdir", "C:\\Tovrane unknown\\Tovrané", "--grant", ".\\no such 사용자"}, output),
        "stdio console\nexit 1\ncp 437\n");
    EXPECT_EQ(host::fs::read_file(output), "elevate-mkdir: unknown account: .\\no such 사용자\n");
}

}  // namespace

// The real tovrane-installer.exe under Wine, started with command lines that
// hold blanks and characters outside every ANSI code page: the entry must
// take them from the wide command line, whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/wine_path.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/winpath.hpp"
#include "temp_folder.hpp"

namespace {

// The build names the program by its Linux path.
std::string installer_exe() {
    return fixtures::wine_path(TOVRANE_INSTALLER_EXE);
}

host::process::Output run_installer(const std::vector<std::string>& args) {
    host::process::Command command;
    command.program = installer_exe();
    for (const auto& a : args) command.args.emplace_back(a);
    // A message box would wait for a click nobody gives (and under Wine start
    // a desktop process that holds on to the output pipes).
    command.extra_env = {{"TOVRANE_NO_DIALOGS", "1"}};
    return host::process::run(command);
}

// Starts the program with a wide command line as it is, unpaired surrogates
// included (no UTF-8 text can hold one), its standard handles on the null
// device; gives the exit code.
DWORD run_wide(const std::wstring& arguments) {
    const std::string exe = installer_exe();  // the build folder's path is ASCII
    std::wstring line = L"\"" + std::wstring(exe.begin(), exe.end()) + L"\" " + arguments;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    ::SetEnvironmentVariableW(L"TOVRANE_NO_DIALOGS", L"1");
    const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(nul);
    if (!started)
        return 0xFFFFFFFF;
    ::WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
}

// The account this test runs as, as the install task names it.
std::string me() {
    return ".\\" + host::env::get_text("USERNAME").value_or("");
}

// The exact names in a folder: a case-insensitive lookup would also accept a
// folder whose name lost its accents or its case on the way.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : host::fs::list_dir(folder)) names.push_back(entry.name);
    return names;
}

TEST(InstallerExe, ElevatedModeTakesTheFolderWholeFromTheWideCommandLine) {
    // The folder's name as created shows what arrived.
    const std::string names[] = {"Tovrané", "토브레인", "Spiele Tovrané 2", "it's 100% & ^more",
                                 "trailing blank\\"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        fixtures::TempFolder dir;
        const std::string folder = dir / name;
        const auto out = run_installer({"--elevate-mkdir", folder, "--grant", me()});
        EXPECT_EQ(out.err, "");
        EXPECT_EQ(out.exit_code, 0);
        // A backslash before the closing quote must not swallow the quote.
        std::string expected = name;
        if (expected.back() == '\\')
            expected.pop_back();
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{expected});
    }
}

TEST(InstallerExe, ElevatedModeRefusalsReachStandardError) {
    fixtures::TempFolder dir;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case table[] = {
        {{"--elevate-mkdir"}, "elevate-mkdir: missing path argument\n"},
        {{"--elevate-mkdir", "Spiele\\Tovrané"}, "elevate-mkdir: path must be absolute\n"},
        {{"--elevate-mkdir", "C:\\토브레인\\..\\Tovrane"}, "elevate-mkdir: path must not contain . or ..\n"},
        {{"--elevate-mkdir", "C:\\"}, "elevate-mkdir: refusing a drive root\n"},
        {{"--elevate-mkdir", "C:\\windows\\Tovrané Test", "--grant", "u"},
         "elevate-mkdir: refusing a path inside the Windows folder\n"},
        // The option is found wherever it stands; nothing else is looked at.
        {{"--uninstall", "--silent", "--elevate-mkdir", "relative dir"},
         "elevate-mkdir: path must be absolute\n"},
        // The account is checked before anything is created.
        {{"--elevate-mkdir", dir / "Tovrané"}, "elevate-mkdir: missing --grant user\n"},
        // Outside every profile: inside one, an unknown account is already refused as its stranger.
        {{"--elevate-mkdir", "C:\\Tovrane unknown\\Tovrané", "--grant", ".\\no such 사용자"},
         "elevate-mkdir: unknown account: .\\no such 사용자\n"},
        {{"--elevate-mkdir", dir / "a file\\below", "--grant", me()}, ""},
    };
    host::fs::write_file(dir / "a file", "x");
    for (const auto& c : table) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
        const auto out = run_installer(c.args);
        EXPECT_EQ(out.exit_code, 1);
        if (c.err.empty())
            EXPECT_EQ(out.err.rfind("elevate-mkdir: failed to create dir: ", 0), 0u) << out.err;
        else
            EXPECT_EQ(out.err, c.err);
        EXPECT_EQ(out.out, "");
    }
    EXPECT_FALSE(host::fs::exists("C:\\windows\\Tovrané Test"));
    EXPECT_FALSE(host::fs::exists(dir / "Tovrané"));
    EXPECT_FALSE(host::fs::exists("C:\\Tovrane unknown"));
}

TEST(InstallerExe, AnUnpairedSurrogateNeverEqualsAnOptionNorEndsTheProgram) {
    // "--uninstall" with a lone surrogate is no option: the windowed mode,
    // not the console uninstall (which would remove things).
    EXPECT_EQ(run_wide(L"--uninstall\xD800 --silent"), 101u);
    EXPECT_EQ(run_wide(L"--elevate-mkdir rel\xDC00tive"), 1u) << "refused as not absolute";
}

TEST(InstallerExe, WindowedModeReportsTheMissingWebViewAndExits101) {
    // The message box that also shows the text cannot open under Wine without
    // a display driver and returns at once; the line on standard error is the
    // same text.
    const std::vector<std::string> command_lines[] = {
        {}, {"--silent"}, {"--uninstall"}, {"--UNINSTALL", "--silent"}};
    for (const auto& args : command_lines) {
        SCOPED_TRACE(args.empty() ? std::string("no arguments") : args.front());
        const auto out = run_installer(args);
        EXPECT_EQ(out.exit_code, 101);
        EXPECT_NE(
            out.err.find("Tovrane installer: fatal error: the window cannot be opened: this platform has no "
                         "web view\n"),
            std::string::npos)
            << out.err;
        EXPECT_EQ(out.err.find('\r'), std::string::npos) << "lines end in LF alone";
    }
}

}  // namespace

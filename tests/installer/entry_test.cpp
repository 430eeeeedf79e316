/*
 * Checks how the installer picks its start mode from its arguments, once by calling the decision
 * function and once by running the real executable. The second table infers the mode from the exit
 * code and standard error: windowed mode fails for lack of a display, console mode reports the
 * removal, and the elevated mode creates a directory silently. A last test starts the executable
 * with a broken standard error pipe and looks at how it ends.
 */
#include "installer/startup/entry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/temp_host.hpp"
#include "installer/model/version.hpp"
#include "installer_exe.hpp"

extern char** environ;

namespace {

using installer::StartMode;
using installer_test::run_installer;

const std::string kWindowed =
    "Tovrane installer: fatal error: the window cannot be opened: cannot open the display (GTK could not be "
    "initialised)\n";
const std::string kConsole = "[OK] Tovrane has been completely removed.\n";
// Begins in the middle of a line: the tests compare it with the end of the first line and ignore
// what stands before it.
const std::string kStartLine =
    fmt::format(" INFO Tovrane installer {} started\n", installer::kProductVersion);

// The account the tests run under, given to --grant so that the name is one that exists on this
// machine.
std::string me() {
    return getpwuid(geteuid())->pw_name;
}

// Options match whole and byte for byte, at any position, so another case, a "/" prefix, "=yes" or
// a trailing space makes an argument count as unknown and it is passed over. Console needs both
// --uninstall and --silent, while --elevate-mkdir wins over both.
TEST(StartMode, DecisionTable) {
    struct Case {
        std::vector<std::string> args;
        StartMode mode;
        bool uninstall = false;
        bool silent = false;
        // Index of the first --elevate-mkdir, counted with the program name as 0. In {"prog",
        // "--uninstall", "--elevate-mkdir", ...} it is 2, and when the option is repeated the
        // earlier one counts.
        std::size_t elevate_at = 0;
    };
    const Case table[] = {
        {{"prog"}, StartMode::Windowed},
        {{"prog", "--silent"}, StartMode::Windowed, false, true},
        {{"prog", "--uninstall"}, StartMode::Windowed, true, false},
        {{"prog", "--silent", "x", "--uninstall"}, StartMode::Console},
        {{"prog", "a", "--uninstall", "b", "--silent", "c"}, StartMode::Console},
        {{"prog", "--UNINSTALL", "--silent"}, StartMode::Windowed, false, true},
        {{"prog", "/uninstall", "--silent"}, StartMode::Windowed, false, true},
        {{"prog", "--uninstall=yes", "--silent"}, StartMode::Windowed, false, true},
        {{"prog", "--uninstall", "--silent "}, StartMode::Windowed, true, false},
        {{"prog", "-uninstall", "--Silent"}, StartMode::Windowed},
        {{"--uninstall", "--silent"}, StartMode::Console},  // the program name counts
        {{"--silent"}, StartMode::Windowed, false, true},
        {{"prog", "--uninstall", "--elevate-mkdir", "C:\\X", "--grant", "u"},
         StartMode::ElevateMkdir,
         false,
         false,
         2},
        {{"prog", "--elevate-mkdir", "--elevate-mkdir"}, StartMode::ElevateMkdir, false, false, 1},
        {{"--elevate-mkdir", "C:\\X"}, StartMode::ElevateMkdir, false, false, 0},
        {{"prog", "--uninstall\xff", "--silent"}, StartMode::Windowed, false, true},
        {{"prog", "\xff\xfe", "--uninstall", "--silent"}, StartMode::Console},
    };
    for (const auto& c : table) {
        const auto d = installer::decide_start_mode(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(d.mode, c.mode) << shown;
        // The flags are compared for windowed rows alone; console rows leave them at false in the
        // table although both options were given.
        if (c.mode == StartMode::Windowed) {
            EXPECT_EQ(d.app_mode.uninstall, c.uninstall) << shown;
            EXPECT_EQ(d.app_mode.silent, c.silent) << shown;
        }
        if (c.mode == StartMode::ElevateMkdir) {
            EXPECT_EQ(d.elevate_at, c.elevate_at) << shown;
        }
    }
}

// The option table against the real executable: which mode ran shows in its
// exit code and its last line on standard error.
TEST(ProcessEntry, OptionTableOnTheRealExecutable) {
    fixtures::TempHost host;
    // The output is compared to the exact text below, so a log setting from the caller's
    // environment must not change what the child prints.
    host::env::ScopedVar log("TOVRANE_LOG", std::nullopt);
    struct Case {
        // Replaces the program name the child sees as its first argument; nullopt leaves the usual
        // one.
        std::optional<std::string> program_name;
        std::vector<std::string> args;
        std::string expect;  // kWindowed, kConsole, or "" for the elevated mode's success
    };
    // The rows with "\xc3\x28" and "\xed\xa0\x80" pass bytes that are not valid UTF-8, which must
    // neither stop the start nor hide the options after them.
    const Case table[] = {
        {std::nullopt, {}, kWindowed},
        {std::nullopt, {"--silent"}, kWindowed},
        {std::nullopt, {"--uninstall"}, kWindowed},
        {std::nullopt, {"--silent", "--uninstall"}, kConsole},
        {std::nullopt, {"x", "--uninstall", "y", "--silent", "z"}, kConsole},
        {std::nullopt, {"--UNINSTALL", "--silent"}, kWindowed},
        {std::nullopt, {"/uninstall", "--silent"}, kWindowed},
        {std::nullopt, {"--uninstall=1", "--silent"}, kWindowed},
        {std::nullopt, {"--uninstall", "--silent=yes"}, kWindowed},
        {std::nullopt, {"--uninstall\xff", "--silent"}, kWindowed},
        {std::nullopt, {"\xc3\x28", "\xed\xa0\x80", "--uninstall", "--silent"}, kConsole},
        {"--uninstall", {"--silent"}, kConsole},
        {"--elevate-mkdir", {"C:\\FromName", "--grant", me()}, ""},
        {std::nullopt, {"--uninstall", "--silent", "--elevate-mkdir", "C:\\Elevated", "--grant", me()}, ""},
    };
    for (const auto& c : table) {
        std::string shown = c.program_name.value_or("<exe>");
        for (const auto& a : c.args) shown += " [" + a + "]";
        // The console uninstall deletes its own executable once it has
        // ended: it runs from a copy.
        const bool console = c.expect == kConsole;
        std::optional<std::string> copy;
        if (console) {
            // Static so that the number lives on across rows: each console run gets a fresh
            // folder, and copy_file, which refuses to overwrite, never meets an earlier copy.
            static int n = 0;
            const auto folder = host.drive_c() / "Downloads" / std::to_string(++n);
            std::filesystem::create_directories(folder);
            std::filesystem::copy_file(TOVRANE_INSTALLER_EXE, folder / "tovrane-installer.exe");
            copy = host::from_native(folder / "tovrane-installer.exe");
        }
        const auto out = run_installer(c.args, {}, c.program_name, copy);
        if (console) {
            EXPECT_EQ(out.exit_code, 0) << shown;
            // Must come before the tail comparison below, where a shorter output would make the
            // unsigned subtraction wrap and substr throw.
            ASSERT_GE(out.err.size(), kConsole.size()) << shown;
            // Takes the first line with its newline, then its last kStartLine.size() characters.
            // What the uninstall logs between this line and the final one is left open.
            EXPECT_EQ(
                out.err.substr(0, out.err.find('\n') + 1).substr(out.err.find('\n') + 1 - kStartLine.size()),
                kStartLine)
                << shown;
            EXPECT_EQ(out.err.substr(out.err.size() - kConsole.size()), kConsole) << shown;
            continue;
        }
        // Elevated mode prints nothing on success, not even the start line.
        if (c.expect.empty()) {
            EXPECT_EQ(out.exit_code, 0) << shown << "\n" << out.err;
            EXPECT_EQ(out.err, "") << shown;
            continue;
        }
        EXPECT_EQ(out.exit_code, 101) << shown;
        // The start line first, then the mode's refusal, nothing else.
        ASSERT_GE(out.err.size(), kStartLine.size() + c.expect.size()) << shown << "\n" << out.err;
        // Position just after the first newline. It splits the output into the start line and the
        // remainder, which must equal the refusal in full.
        const auto first_end = out.err.find('\n') + 1;
        EXPECT_EQ(out.err.substr(first_end - kStartLine.size(), kStartLine.size()), kStartLine) << shown;
        EXPECT_EQ(out.err.substr(first_end), c.expect) << shown;
    }
    // Exit code 0 alone would not show that the path was taken from the right place, so the
    // directories themselves are checked. The first came from a run where the option stood as the
    // program name.
    EXPECT_TRUE(std::filesystem::is_directory(host.drive_c() / "FromName"));
    EXPECT_TRUE(std::filesystem::is_directory(host.drive_c() / "Elevated"));
}

// Standard error is a pipe nobody reads any more: the failure line is lost,
// but the process still ends with its own exit code, not by SIGPIPE.
TEST(ProcessEntry, BrokenStandardErrorPipeKeepsTheExitCode) {
    fixtures::TempHost host;
    int fds[2];
    // With the read end closed before the child starts, its first write to standard error already
    // meets a broken pipe, with no race against a reader.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The option comes without its path, so the run fails and has an error line to write.
    std::string exe = TOVRANE_INSTALLER_EXE, option = "--elevate-mkdir";
    char* argv[] = {exe.data(), option.data(), nullptr};
    posix_spawnattr_t attributes;  // started with SIGPIPE at its default, whatever this process set
    posix_spawnattr_init(&attributes);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    // The signal set is ignored without this flag. It matters because an ignored SIGPIPE is
    // inherited across exec and would hide the very case under test.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Must precede WEXITSTATUS, whose value has meaning only for a process that exited by itself.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace

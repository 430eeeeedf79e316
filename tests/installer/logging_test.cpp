/*
 * Checks what the installer logs, where it logs it and what happens when the log cannot be set up.
 * Most tests run the real executable inside a temporary host and read back its standard error and
 * its log file. A windowed run serves as the probe: it ends with code 101 and one fatal error line
 * on standard error, so any start line comes on top of that. The tests set TOVRANE_LOG themselves,
 * so a value from outside cannot change the counts.
 */
#include "installer/model/logging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "fixtures/files.hpp"
#include "fixtures/temp_host.hpp"
#include "host/fs.hpp"
#include "host/native.hpp"
#include "installer/startup/entry.hpp"
#include "installer_exe.hpp"

namespace {

using installer_test::run_installer;

// Used with regex_match, so the whole line must fit: six fraction digits, "Z", then two blanks
// before INFO.
const std::regex kStartLine(
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO Tovrane installer 0\.1\.4 started)");

// Only text ended by a line feed counts as a line; "a\nb" gives just "a". An unfinished last line
// is therefore missing from the counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::filesystem::path log_file() {
    return host::to_native(installer::log_file_path());
}

using fixtures::read_file;

// The windowed mode's start (which ends with 101 until the window exists)
// under each filter: is the INFO start line written, to both outputs?
TEST(Logging, FilterTableOnTheRealExecutable) {
    fixtures::TempHost host;
    // An unset variable logs while an empty one does not. In the rows with several parts the
    // result follows the last part: "warn,,info" logs, "info,off" does not.
    const std::pair<std::optional<std::string>, bool> table[] = {
        {std::nullopt, true}, {"", false},          {"info", true},   {"debug", true},
        {"TRACE", true},      {"warn", false},      {"error", false}, {"off", false},
        {",,", false},        {"warn,,info", true}, {"bogus", true},  {"error,x", true},
        {"debug\xff", true},  {"info,off", false},
    };
    for (const auto& [value, logged] : table) {
        host::env::ScopedVar var("TOVRANE_LOG", value);
        std::error_code ignored;
        // One host serves all rows, so the previous row's file has to go before the line count and
        // the existence check can speak for this run.
        std::filesystem::remove(log_file(), ignored);
        const auto out = run_installer({});
        const std::string shown = value ? "[" + *value + "]" : "unset";
        EXPECT_EQ(out.exit_code, 101) << shown;
        const auto err = lines_of(out.err);
        ASSERT_FALSE(err.empty()) << shown;
        // The fatal error line is there in each case; the start line makes it two.
        EXPECT_EQ(err.size(), logged ? 2u : 1u) << shown << "\n" << out.err;
        if (logged) {
            EXPECT_TRUE(std::regex_match(err[0], kStartLine)) << shown << ": " << err[0];
        }
        // The file is opened (so created) even when nothing passes the filter.
        ASSERT_TRUE(std::filesystem::exists(log_file())) << shown;
        const auto file = lines_of(read_file(log_file()));
        // The fatal error goes to standard error only, so the file holds the start line or
        // nothing.
        ASSERT_EQ(file.size(), logged ? 1u : 0u) << shown;
        if (logged) {
            EXPECT_TRUE(std::regex_match(file[0], kStartLine)) << shown;
        }
    }
}

TEST(Logging, EveryRunAppendsToTheLogFile) {
    fixtures::TempHost host;
    host::env::ScopedVar var("TOVRANE_LOG", std::nullopt);
    const auto path = log_file();
    fixtures::write_file(path, "an earlier line\n");
    run_installer({});
    // The console uninstall deletes its executable once it has ended: it
    // runs from a copy, and logs its own lines after the start line.
    std::filesystem::create_directories(host.drive_c() / "Downloads");
    std::filesystem::copy_file(TOVRANE_INSTALLER_EXE, host.drive_c() / "Downloads" / "tovrane-installer.exe");
    run_installer({"--uninstall", "--silent"}, {}, std::nullopt, "C:\\Downloads\\tovrane-installer.exe");
    const auto lines = lines_of(read_file(path));
    // The earlier line, the start line of the windowed run and that of the uninstall; the
    // uninstall may add more after them.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "an earlier line");
    EXPECT_TRUE(std::regex_match(lines[1], kStartLine));
    EXPECT_TRUE(std::regex_match(lines[2], kStartLine));
}

TEST(Logging, TheTemporaryFolderFromTmpIsUsed) {
    fixtures::TempHost host;
    fixtures::TempDir temp;
    host::env::ScopedVar var("TOVRANE_LOG", std::nullopt);
    host::env::ScopedVar tmp("TMP", host::from_native(temp.path()));
    run_installer({});
    // "." does not match a line feed, so this passes only if the file holds exactly one line.
    EXPECT_TRUE(
        std::regex_match(read_file(temp.path() / "tovrane-installer.log"), std::regex(R"(.*started\n)")));
}

TEST(Logging, UnopenableLogFileLeavesStandardErrorOnly) {
    fixtures::TempHost host;
    host::env::ScopedVar var("TOVRANE_LOG", std::nullopt);
    std::filesystem::create_directories(log_file());  // a folder where the file should be
    const auto out = run_installer({});
    EXPECT_EQ(out.exit_code, 101);
    const auto err = lines_of(out.err);
    ASSERT_EQ(err.size(), 2u) << out.err;
    EXPECT_TRUE(std::regex_match(err[0], kStartLine));
    EXPECT_EQ(
        err[1],
        "Tovrane installer: fatal error: the window cannot be opened: cannot open the display (GTK could "
        "not be initialised)");

    // No temporary folder at all: the same.
    host::env::ScopedVar tmp("TMP", "C:\\no\\such\\folder");
    const auto again = run_installer({});
    EXPECT_EQ(again.exit_code, 101);
    EXPECT_EQ(lines_of(again.err).size(), 2u) << again.err;
}

TEST(Logging, ClosedStandardErrorNeverDoublesTheLogFile) {
    // Started without standard error (as with no console), the log file must
    // not become descriptor 2 and receive every line twice.
    fixtures::TempHost host;
    host::env::ScopedVar var("TOVRANE_LOG", std::nullopt);
    host::process::Command command;
    command.program = "Z:\\bin\\sh";
    // The shell closes descriptor 2 and is then replaced by the installer, so the exit code below
    // is the installer's own. The path arrives as "$0", the first argument after the script text,
    // and needs no quoting inside it.
    command.args = {"-c", "exec \"$0\" 2>&-",
                    host::process::Arg::path(host::from_native(TOVRANE_INSTALLER_EXE))};
    EXPECT_EQ(host::process::run(command).exit_code, 101);
    const auto file = lines_of(read_file(log_file()));
    ASSERT_EQ(file.size(), 1u) << read_file(log_file());
    EXPECT_TRUE(std::regex_match(file[0], kStartLine));
}

TEST(Logging, InstallingTwiceEndsWithCode101AndTheReason) {
    fixtures::TempHost host;
    // The statement runs in a child process, so the logger it installs does not stay behind in the
    // test program. init_logging gives an exit code only on failure; if both calls succeeded, the
    // final exit with 0 would fail the test.
    EXPECT_EXIT(
        {
            if (const auto first = installer::init_logging())
                std::exit(*first);
            if (const auto second = installer::init_logging())
                std::exit(*second);
            std::exit(0);
        },
        ::testing::ExitedWithCode(101),
        "Unable to install global subscriber: a logger is already installed\n");
}

}  // namespace

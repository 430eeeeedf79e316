// The log outputs: standard error and the log file.
#include "host/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/log_capture.hpp"
#include "host/os_error.hpp"
#include "host/scoped_var.hpp"

namespace {

using host::log::Level;

// Group 1 is the level, padded on the left to five characters, and group 2 is the message.
const std::regex kLine(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z ( INFO| WARN|ERROR|DEBUG|TRACE) (.*))");

// Binary mode keeps a carriage return in the line, so a log written with Windows line ends would
// fail the comparisons.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Many threads log through the installed logger at once: every line reaches
// the file whole, none is lost, and the filter holds. Runs in a child process
// because a logger is installed for good.
TEST(LogInstalled, ManyThreadsWriteWholeLines) {
    fixtures::TempDir dir;
    auto file = dir.path() / "many.log";
#ifdef _WIN32
    // The child of a death test on Windows is this test run again from its
    // start in a new process: it takes the parent's file from the environment.
    if (const auto parent = host::env::get_text("TOVRANE_TEST_LOG_FILE"))
        file = std::u8string(parent->begin(), parent->end());
    // Set before the death test starts its child, which inherits the environment. The child makes
    // a temporary folder of its own, and without this variable it would log there while the parent
    // reads an empty place.
    host::env::ScopedVar shared("TOVRANE_TEST_LOG_FILE", fixtures::windows_path(file));
#endif
    constexpr int kThreads = 8, kLines = 2000;
    // The block runs only in the child and has to end in exit(0); the parent goes on once the
    // child is gone, so the file is complete when it is read.
    EXPECT_EXIT(
        {
            std::vector<std::unique_ptr<host::log::Output>> outputs;
            outputs.push_back(host::log::file_output(fixtures::windows_path(file)));
            host::log::install(Level::Info, std::move(outputs));
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([t] {
                    for (int i = 0; i < kLines; ++i) {
                        // The run of x is 100 to 1900 characters long depending on i, so that torn
                        // or mixed lines show up as a wrong length.
                        host::log::info("[Test] thread {} line {} {}", t, i,
                                        std::string(100 + (i % 7) * 300, 'x'));
                        // Below the installed Info level: if the filter let these through, the
                        // count of 16000 lines would be off.
                        host::log::debug("[Test] filtered {}", i);
                    }
                });
            }
            for (auto& th : threads) th.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::string> seen;
    const std::regex head(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO \[Test\] thread (\d) line (\d+) )");
    for (const auto& line : lines) {
        std::smatch m;
        // The fixed part of a line holds no x, so the first one marks where the filler starts.
        const std::string start = line.substr(0, line.find('x'));
        ASSERT_TRUE(std::regex_match(start, m, head)) << start;
        const std::size_t tail = line.size() - start.size();
        EXPECT_EQ(tail, static_cast<std::size_t>(100 + (std::stoi(m[2]) % 7) * 300));
        EXPECT_EQ(line.find_first_not_of('x', start.size()), std::string::npos);
        seen.insert(m[1].str() + "/" + m[2].str());
    }
    // Every thread and line pair is distinct, so the full count cannot hide a lost line behind a
    // doubled one.
    EXPECT_EQ(seen.size(), lines.size());
}

TEST(LogFileOutput, AppendsBelowWhatIsThere) {
    fixtures::TempDir dir;
    const auto file = dir.path() / "append.log";
    std::ofstream(file, std::ios::binary) << "earlier run\n";
    // The output lives only for this statement and is destroyed before the file is read.
    host::log::file_output(fixtures::windows_path(file))->write(Level::Warn, "한국어 텍스트");
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier run");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, kLine));
    EXPECT_EQ(m[1], " WARN");
    EXPECT_EQ(m[2], "한국어 텍스트");
}

TEST(LogFileOutput, UnopenableFileThrows) {
    fixtures::TempDir dir;
    // A folder takes the log file's name, so the open fails. Below, the parent folder is missing
    // and is not made. Both errors come from file_output itself, before any write.
    std::filesystem::create_directory(dir.path() / "tovrane-installer.log");
    EXPECT_THROW(host::log::file_output(fixtures::windows_path(dir.path() / "tovrane-installer.log")),
                 host::OsError);
    EXPECT_THROW(host::log::file_output(fixtures::windows_path(dir.path() / "missing" / "x.log")),
                 host::OsError);
}

// Empties an existing file. Binary mode on Windows keeps line ends from being translated on the
// way to the file.
int create_for_writing(const std::filesystem::path& file) {
#ifdef _WIN32
    return ::_wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
}

// Standard error redirected into a file for the scope.
class StderrToFile {
  public:
    // saved_ is declared first and so is initialised first: it must hold the real standard error
    // before descriptor 2 is replaced. Working on the descriptor also catches output that does not
    // pass through std::cerr.
    explicit StderrToFile(const std::filesystem::path& file)
        : saved_(::dup(2)), fd_(create_for_writing(file)) {
        ::dup2(fd_, 2);
    }
    // Descriptor 2 is put back before its saved copy is closed.
    ~StderrToFile() {
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(fd_);
    }

  private:
    int saved_, fd_;
};

#ifndef _WIN32
// Windows has no device that fails every write as Linux's /dev/full does: this
// case keeps to Linux.
TEST(LogFileOutput, FailedWriteLosesTheLineWithOneNoticeAndGoesOn) {
    fixtures::TempDir dir;
    const auto err = dir.path() / "stderr";
    auto full = host::log::file_output("Z:\\dev\\full");  // every write fails: no space left
    {
        StderrToFile redirect(err);
        full->write(Level::Info, "first");
        full->write(Level::Error, "second");
    }
    const auto lines = lines_of(err);
    // One notice for each lost line: the first failure neither throws nor stops the second write
    // from being tried.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("Failed to write a line to the log file Z:\\dev\\full: ", 0), 0u) << line;
        // 28 is ENOSPC, the error Linux gives for a write to /dev/full.
        EXPECT_NE(line.find("(os error 28)"), std::string::npos) << line;
    }
}
#endif

TEST(LogStderrOutput, WritesTheLineToStandardError) {
    fixtures::TempDir dir;
    const auto err = dir.path() / "stderr";
    {
        // Made before the redirection, yet its line has to land in the file, so the output must
        // write to whatever descriptor 2 leads to at that moment.
        auto out = host::log::stderr_output();
        StderrToFile redirect(err);
        out->write(Level::Error, "boom");
    }
    const auto lines = lines_of(err);
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine));
    EXPECT_EQ(m[1], "ERROR");
    EXPECT_EQ(m[2], "boom");
}

}  // namespace

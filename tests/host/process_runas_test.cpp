/*
 * Runs shell_execute_runas against a shell script placed in a temporary prefix, and judges the
 * start by the files the script leaves behind. fake_program has to come first, since it writes the
 * script and returns its Windows path. recorded_args then reads what the script received, which is
 * meaningful once the process has been waited for. The remaining tests cover a wait that times
 * out, a declined prompt and a missing program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fixtures/ready.hpp"
#include "fixtures/temp_host.hpp"
#include "host/emulation.hpp"
#include "host/env.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/process.hpp"
#include "host/scoped_var.hpp"

namespace {

namespace nfs = std::filesystem;

// GoogleTest builds a new fixture for each test, so every test has its own prefix and finds no
// args file from another.
class Runas : public ::testing::Test {
  protected:
    // A program in the prefix that writes its arguments, one per line, into
    // C:\args, then runs `body`.
    std::string fake_program(const std::string& body = "") {
        const nfs::path native = host_.drive_c() / "Tools" / "setup.exe";
        nfs::create_directories(native.parent_path());
        // The arguments go to a .part file that is then renamed, so a reader never sees half a
        // list. The stream is a temporary and closes at the end of this statement; Linux refuses
        // to execute a file that is still open for writing.
        std::ofstream(native) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (host_.drive_c() / "args").string()
                              << ".part'\n"
                              << "mv '" << (host_.drive_c() / "args").string() << ".part' '"
                              << (host_.drive_c() / "args").string() << "'\n"
                              << body;
        ::chmod(native.c_str(), 0755);
        return "C:\\Tools\\setup.exe";
    }
    // nullopt means the script has not written its file. A run without arguments would still leave
    // one newline.
    std::optional<std::string> recorded_args() const {
        std::ifstream in(host_.drive_c() / "args");
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fixtures::TempHost host_;
};

TEST_F(Runas, SplitsTheParametersByTheWindowsRulesAndCanBeWaitedFor) {
    const auto program = fake_program();
    // As the program receives it, Tovrane\\" ends in one backslash and closes the quotes, while \"
    // inside quotes is a literal quote.
    auto process = host::process::shell_execute_runas(
        program, "--elevate-mkdir \"C:\\Games\\Tovrane\\\\\" --grant \"HOST\\some one\" \"a \\\"b\\\"\"");
    ASSERT_TRUE(process);
    // The wait comes before the file is read, otherwise the arguments might not be there yet.
    EXPECT_TRUE(process->wait_for(fixtures::kReadyTimeout));
    EXPECT_EQ(recorded_args(), "--elevate-mkdir\nC:\\Games\\Tovrane\\\n--grant\nHOST\\some one\na \"b\"\n");
    // An ended process answers at once, also when asked again.
    EXPECT_TRUE(process->wait_for(std::chrono::milliseconds(0)));
}

TEST_F(Runas, AWaitEndsAtItsTimeOutAndTheProcessRunsOn) {
    const auto program = fake_program("sleep 2\n: > '" + (host_.drive_c() / "finished").string() + "'\n");
    {
        auto process = host::process::shell_execute_runas(program, "x");
        ASSERT_TRUE(process);
        // The script sleeps for two seconds, so a wait of 100 ms ends well before it does.
        EXPECT_FALSE(process->wait_for(std::chrono::milliseconds(100)));
    }
    // Closing the handle ended nothing.
    EXPECT_TRUE(fixtures::eventually([&] { return nfs::exists(host_.drive_c() / "finished"); }));
}

TEST_F(Runas, ADeclinedPromptStartsNothing) {
    const auto program = fake_program();
    // The variable has to be set before the call and stays set until the test ends.
    host::env::ScopedVar decline(std::string(host::process::kDeclineElevationVar), "1");
    try {
        host::process::shell_execute_runas(program, "x");
        FAIL() << "started";
    } catch (const host::OsError& e) {
        EXPECT_EQ(e.code(), host::process::kErrorCancelled);
    }
    // A program started by mistake needs a moment to write its arguments; checked at once, their
    // absence would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(recorded_args());
}

TEST_F(Runas, AMissingProgramFailsToStart) {
    // The failure is thrown by the call itself, so no handle comes back to be checked.
    EXPECT_THROW(host::process::shell_execute_runas("C:\\missing\\setup.exe", "x"), host::OsError);
}

}  // namespace

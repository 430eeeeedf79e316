// What every backend's child processes do, with one child program built for
// each system (tests/programs/host_child.cpp). What only one system has (the
// signals and descriptors of Linux, the stand-ins, cmd and the command-line
// splitting of Windows) stays in that system's own suite.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "fixtures/child_process.hpp"
#include "fixtures/outcome.hpp"
#include "fixtures/ready.hpp"
#include "fixtures/temp_host.hpp"
#include "host/os_error.hpp"
#include "host/process.hpp"
#include "host/scoped_var.hpp"

namespace {

namespace process = host::process;
namespace nfs = std::filesystem;

nfs::path child_native() {
    return fixtures::test_program("host_child");
}

// The child program by its Windows path, as the product names programs.
process::Command child(std::vector<process::Arg> args) {
    process::Command command;
    command.program = fixtures::windows_path(child_native());
    command.args = std::move(args);
    return command;
}

std::string read_native(const nfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Ends the process `host_child hold` started, named in its "started <pid>"
// line, while it still sleeps (so that the id still names it): nothing waits
// for it, and on Windows it holds the test's own output too, which ctest
// waits for.
void end_holder(const std::string& out) {
    const auto pid = std::strtoul(out.c_str() + std::min<std::size_t>(out.size(), 8), nullptr, 10);
    if (pid == 0)
        return;
#ifdef _WIN32
    if (HANDLE holder = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
        ::TerminateProcess(holder, 1);
        ::WaitForSingleObject(holder, 10'000);
        ::CloseHandle(holder);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

TEST(ProcessContract, ArgumentsArriveWholeAndPathsInNativeForm) {
    fixtures::TempHost host;
    const std::vector<std::string> args{"plain",   "with space",    "",          "quote\"inside",
                                        "ends\\",  "C:\\Dir One\\", "tab\there", "토브레인",
                                        "Tovrané", "a\\\\\"b"};
    std::vector<process::Arg> list{"args"};
    for (const auto& a : args) list.emplace_back(a);
    const std::string data = host.path("Tovrane\\Data");
    list.push_back(process::Arg::path(data));
    const auto out = process::run(child(list));
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    auto expected = args;
    expected.push_back(host.native(data).string());
    EXPECT_EQ(fixtures::lines(out.out), expected);
}

TEST(ProcessContract, ExitCodeOutputEnvironmentWorkingFolderAndEmptyInput) {
    fixtures::TempHost host;
    const auto exited = process::run(child({"exit", "7"}));
    EXPECT_EQ(exited.exit_code, 7);
    EXPECT_EQ(exited.out, "out");
    EXPECT_EQ(exited.err, "err");
    EXPECT_FALSE(exited.timed_out);

    // The child gets this process's variables, an added one replacing a
    // variable of the same name.
    host::env::ScopedVar outer("TOVRANE_CHILD_OUTER", "outer value");
    host::env::ScopedVar replaced("TOVRANE_CHILD_VALUE", "replaced");
    EXPECT_EQ(process::run(child({"env", "TOVRANE_CHILD_OUTER"})).out, "outer value");
    auto with_env = child({"env", "TOVRANE_CHILD_VALUE"});
    with_env.extra_env = {{"TOVRANE_CHILD_VALUE", "über 값 with space"}};
    EXPECT_EQ(process::run(with_env).out, "über 값 with space");
    EXPECT_EQ(process::run(child({"env", "TOVRANE_CHILD_UNSET"})).out, "<unset>");

    const std::string work = host.path("work");
    nfs::create_directories(host.native(work));
    auto in_folder = child({"cwd"});
    in_folder.working_dir = work;
    EXPECT_TRUE(nfs::equivalent(nfs::u8path(process::run(in_folder).out), host.native(work)));

    // Standard input is empty, never this process's own.
    const auto input = process::run(child({"input"}));
    EXPECT_EQ(input.exit_code, 0);
    EXPECT_EQ(input.out, "");
}

TEST(ProcessContract, DrainsBothPipesAtOnce) {
    // More than a pipe holds, on both streams in turn: reading one to its end
    // first would leave the child blocked on the other.
    const auto out = process::run(child({"streams", "1048576"}));
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, std::string(1048576, 'o'));
    EXPECT_EQ(out.err, std::string(1048576, 'e'));
}

TEST(ProcessContract, ATimeOutEndsTheChild) {
    auto slow = child({"sleep", "600000"});
    slow.timeout = std::chrono::milliseconds(200);
    const auto out = process::run(slow);
    EXPECT_TRUE(out.timed_out);
    EXPECT_NE(out.exit_code, 0);
}

TEST(ProcessContract, APipeHeldByWhatTheChildStartedIsNotWaitedForLongAfterTheChildEnded) {
    // The child has ended, but a process it started keeps both pipes open:
    // the run ends without a time-out of its own, with what the child wrote.
    const auto out = process::run(child({"hold", "600000"}));
    end_holder(out.out);
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.out.starts_with("started ")) << out.out;

    // A time-out that comes first still ends the run as one.
    auto holding = child({"hold", "600000"});
    holding.timeout = std::chrono::milliseconds(500);
    const auto timed = process::run(holding);
    EXPECT_TRUE(timed.timed_out);
#ifndef _WIN32
    // On Windows the time-out ended the holder with the child's job, and Wine
    // hands its id to the next process at once: ending it by id again could
    // end another test's process.
    end_holder(timed.out);
#endif
}

TEST(ProcessContract, ProgramNameEntryCanBeChosen) {
    auto named = child({"name"});
    // By default the program as found: on Linux its native path, which
    // programs such as Python rely on.
#ifdef _WIN32
    EXPECT_EQ(process::run(named).out, named.program + "\n");
#else
    EXPECT_EQ(process::run(named).out, child_native().string() + "\n");
#endif
    named.program_name = "--uninstall";
    EXPECT_EQ(process::run(named).out, "--uninstall\n");
}

TEST(ProcessContract, FailureToStartThrowsTheOsError) {
    fixtures::TempHost host;
    // Windows tells a missing folder on the way (3) from a missing file (2).
    const std::string missing = host.path("missing\\tool.exe");
    process::Command missing_file;
    missing_file.program = host.path("tool.exe");
    // Neither a program of this system nor one it can start.
    const std::string not_a_program = host.path("not-a-program.exe");
    std::ofstream(host.native(not_a_program)) << "#!/bin/sh\n";
    auto in_missing_folder = child({"exit", "0"});
    in_missing_folder.working_dir = host.path("no such folder");
    process::Command bare;
    bare.program = "tovrane-no-such-program";
    process::Command missing_command;
    missing_command.program = missing;
    process::Command not_a_program_command;
    not_a_program_command.program = not_a_program;

    using Kind = host::ErrorKind;
    struct Case {
        const char* what;
        std::function<void()> start;
        int code;          // on Linux
        int windows_code;  // on Windows
    } const table[] = {
        {"run, missing file", [&] { process::run(missing_file); }, ENOENT, 2},
        {"run, missing folder", [&] { process::run(missing_command); }, ENOENT, 3},
        {"run, missing bare name", [&] { process::run(bare); }, ENOENT, 2},
        {"run, missing working folder", [&] { process::run(in_missing_folder); }, ENOENT, 267},
        {"run, not a program", [&] { process::run(not_a_program_command); }, EACCES, 193},
        {"detached, missing", [&] { process::spawn_detached(missing_command); }, ENOENT, 3},
        {"started, missing", [&] { process::start_detached(missing_command); }, ENOENT, 3},
        {"elevated, missing", [&] { process::shell_execute_runas(missing, ""); }, ENOENT, 3},
    };
    for (const auto& c : table) {
        try {
            c.start();
            ADD_FAILURE() << c.what << ": started";
        } catch (const host::OsError& e) {
#ifdef _WIN32
            const int code = c.windows_code;
#else
            const int code = c.code;
#endif
            EXPECT_EQ(e.code(), code) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("(os error " + std::to_string(e.code()) + ")"),
                      std::string::npos)
                << c.what;
            if (code == ENOENT || code == 2 || code == 3) {
                EXPECT_EQ(e.kind(), Kind::NotFound) << c.what;
            }
        }
    }
}

TEST(ProcessContract, DetachedStartsRunOnTheirOwn) {
    fixtures::TempHost host;
    const nfs::path detached_mark = host.native(host.path("detached.txt"));
    const nfs::path started_mark = host.native(host.path("started.txt"));
    process::spawn_detached(child({"write", process::Arg::path(host.path("detached.txt"))}));
    EXPECT_NE(process::start_detached(child({"write", process::Arg::path(host.path("started.txt"))})), 0u);
    EXPECT_TRUE(
        fixtures::eventually([&] { return nfs::exists(detached_mark) && nfs::exists(started_mark); }));
    EXPECT_EQ(read_native(detached_mark), "done");
    EXPECT_EQ(read_native(started_mark), "done");
    EXPECT_NE(process::current_process_id(), 0u);
}

TEST(ProcessContract, RunasStartsTheProgramAndHandsBackAWaitableHandle) {
    // On Linux there is no elevation and under Wine "runas" starts without a
    // prompt: either way the program runs, and its handle can be waited for.
    const std::string program = child({}).program;
    auto handle = process::shell_execute_runas(program, "sleep 100");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->wait_for(fixtures::kReadyTimeout));
    EXPECT_TRUE(handle->wait_for(std::chrono::milliseconds(0)));

    auto slow = process::shell_execute_runas(program, "sleep 3000");
    ASSERT_TRUE(slow);
    EXPECT_FALSE(slow->wait_for(std::chrono::milliseconds(100)));
}

}  // namespace

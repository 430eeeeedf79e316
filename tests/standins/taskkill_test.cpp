// The taskkill stand-in, run the way the product runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fake_daemon.hpp"
#include "fixtures/temp_host.hpp"
#include "host/process.hpp"

namespace {

// Starts taskkill by its bare name and hands back the whole Output, so tests can check the exit
// code and the printed text. The arguments are taken by value and moved into the command in the
// order given.
host::process::Output taskkill(std::vector<std::string> args) {
    host::process::Command command;
    command.program = "taskkill";
    for (auto& a : args) command.args.emplace_back(std::move(a));
    return host::process::run(command);
}

TEST(TaskkillStandIn, EndsOneProcessOrItsTree) {
    // Declared first and so destroyed last, after the programs that were installed while it
    // existed.
    fixtures::TempHost host;
    const auto child = fixtures::install_fake_program(R"(C:\A)", "helper.exe");
    fixtures::FakeProgram alone(fixtures::install_fake_program(R"(C:\A)", "one.exe"), {.child = child});
    fixtures::FakeProgram tree(fixtures::install_fake_program(R"(C:\A)", "two.exe"), {.child = child});

    EXPECT_EQ(taskkill({"/PID", std::to_string(alone.pid()), "/F"}).exit_code, 0);
    // Exit code 0 alone is not taken as proof; the test also waits until the process is gone.
    EXPECT_TRUE(fixtures::wait_until_ended(alone.pid()));
    EXPECT_TRUE(fixtures::process_running(alone.child_pid()));  // without /T the child stays

    EXPECT_EQ(taskkill({"/PID", std::to_string(tree.pid()), "/T", "/F"}).exit_code, 0);
    EXPECT_TRUE(fixtures::wait_until_ended(tree.pid()));
    EXPECT_TRUE(fixtures::wait_until_ended(tree.child_pid()));
}

TEST(TaskkillStandIn, RefusesWhatCouldEndMoreThanOneProcess) {
    // pid 0 and pids above INT32_MAX would signal process groups (kill(2) with
    // 0 or a negative pid); pid 1 is init.
    for (const char* pid : {"0", "1", "2147483648", "4294967295", "4294967296", "-1", "+5", "1e3", ""}) {
        // 4294967295 is -1 when cut to a signed 32-bit number, and 4294967296 is 0 when cut to 32
        // bits. A lenient parser such as strtol would read +5 as 5 and 1e3 as 1.
        const auto out = taskkill({"/PID", pid, "/F"});
        EXPECT_NE(out.exit_code, 0) << pid;
        EXPECT_EQ(out.out, "") << pid;
    }
}

TEST(TaskkillStandIn, ExpectsTheProductsArguments) {
    fixtures::TempHost host;
    fixtures::FakeProgram program(fixtures::install_fake_program(R"(C:\A)", "x.exe"));
    const std::string pid = std::to_string(program.pid());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"/PID", pid},  // no /F
             {"/IM", "x.exe", "/F"},
             {"/PID", pid, "/PID", pid, "/F"},
             {"/PID", pid, "/F", "/X"},
         }) {
        EXPECT_EQ(taskkill(args).exit_code, 1);
    }
    // The argument lists above name a live process, so this shows that a refused call ended
    // nothing.
    EXPECT_TRUE(program.running());
    // One below INT32_MAX, so the number passes as a pid and the lookup fails instead: 128, not
    // the 1 given for bad arguments.
    EXPECT_EQ(taskkill({"/PID", "2147483646", "/F"}).exit_code, 128);  // not found (pid_max is lower)
}

}  // namespace

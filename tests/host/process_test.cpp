// What only the Linux backend's child processes do: signals, descriptors,
// shell scripts, and the stand-ins found for the system's programs. The rest
// is the process contract (process_contract_test.cpp).
#include "host/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "fixtures/temp_host.hpp"
#include "host/os_error.hpp"

namespace {

using host::process::Arg;
using host::process::Command;
using host::process::run;

// ---- running children ------------------------------------------------------

Command command_for(std::string program) {
    Command c;
    c.program = std::move(program);
    return c;
}

Command shell(std::string script, std::vector<Arg> args = {}) {
    Command c;
    c.program = "Z:\\bin\\sh";
    c.args = {"-c", std::move(script), "sh"};
    for (auto& a : args) c.args.push_back(std::move(a));
    return c;
}

TEST(Run, ChildKilledBySignalReportsNonZero) {
    EXPECT_EQ(run(shell("kill -9 $$")).exit_code, 128 + 9);
}

TEST(Run, LeaksNoDescriptorToTheChild) {
    const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 3);
    const auto out = run(shell("[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo leaked; exit 0"));
    ::close(fd);
    EXPECT_EQ(out.out, "");
}

TEST(Run, ChildStartsWithDefaultSignals) {
    // The logger ignores SIGPIPE and a runtime may block signals in its
    // threads; a child must not inherit either (a pipeline would then see
    // EPIPE errors instead of ending quietly, or never see a TERM).
    struct sigaction ignore {
    }, old_action{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_action), 0);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
    Command grep;
    grep.program = "Z:\\bin\\grep";  // not a shell: shells reset the mask themselves
    grep.args = {"-E", "^Sig(Ign|Blk):", "/proc/self/status"};
    const auto out = run(grep);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_action, nullptr);
    const auto mask = [&](const std::string& field) {
        const auto at = out.out.find(field + ":\t");
        return at == std::string::npos ? ~0ull
                                       : std::stoull(out.out.substr(at + field.size() + 2, 16), nullptr, 16);
    };
    const auto bit = [](int signal) { return 1ull << (signal - 1); };
    EXPECT_EQ(mask("SigIgn") & bit(SIGPIPE), 0u) << out.out;
    EXPECT_EQ(mask("SigBlk") & bit(SIGTERM), 0u) << out.out;
}

// ---- system programs -------------------------------------------------------

void write_script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

TEST(SystemPrograms, AProgramInTheSystemFolderIsUsedFirst) {
    fixtures::TempHost host;
    write_script(host.drive_c() / "windows/System32/taskkill.exe", "echo fake \"$@\"\n");
    for (const char* program : {"taskkill", "taskkill.exe", "C:\\windows\\System32\\taskkill.exe"}) {
        Command c = command_for(program);
        c.args = {"C:\\x", "/Q"};
        EXPECT_EQ(run(c).out, "fake C:\\x /Q\n") << program;
    }
}

}  // namespace

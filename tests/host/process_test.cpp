// What only the Linux backend's child processes do: signals, descriptors,
// shell scripts, and the stand-ins found for the system's programs. The rest
// is the process contract (process_contract_test.cpp).
#include "host/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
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
    write_script(host.drive_c() / "windows/System32/icacls.exe", "echo fake \"$@\"\n");
    for (const char* program : {"icacls", "icacls.exe", "C:\\windows\\System32\\icacls.exe"}) {
        Command c = command_for(program);
        c.args = {"C:\\x", "/Q"};
        EXPECT_EQ(run(c).out, "fake C:\\x /Q\n") << program;
    }
}

TEST(SystemPrograms, StandInIcaclsGrantsALocalAccount) {
    fixtures::TempHost host;
    std::filesystem::create_directories(host.drive_c() / "Tovrane/Data/sub");
    std::ofstream(host.drive_c() / "Tovrane/Data/sub/file") << "x";
    const std::string me = getpwuid(geteuid())->pw_name;

    Command c = command_for("C:\\windows\\System32\\icacls.exe");
    c.args = {"C:\\Tovrane\\Data", "/grant", "TOVRANE-HOST\\" + me + ":(OI)(CI)F", "/T", "/Q"};
    auto out = run(c);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, "Successfully processed 3 files; Failed processing 0 files\n");
    struct stat st {};
    ASSERT_EQ(::stat((host.drive_c() / "Tovrane/Data/sub/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(st.st_mode & S_IWUSR);

    c.args = {"C:\\Tovrane\\Data", "/grant", "nobody-tovrane-xyz:(OI)(CI)F", "/T", "/Q"};
    out = run(c);
    EXPECT_NE(out.exit_code, 0);
    EXPECT_EQ(out.err, "nobody-tovrane-xyz: No mapping between account names and security IDs was done.\n");

    c.args = {"C:\\Tovrane\\Data", "/grant", "OTHER-DOMAIN\\" + me + ":F"};
    EXPECT_NE(run(c).exit_code, 0);

    // A target the system refuses as a name: a failure with its reason, not a crash.
    c.args = {"\\\\?\\C:\\Tovrane/Data", "/grant", me + ":F"};
    out = run(c);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "\\\\?\\C:\\Tovrane/Data: Invalid argument (os error 22)\n");
    EXPECT_EQ(out.out, "Successfully processed 0 files; Failed processing 1 files\n");
}

TEST(SystemPrograms, StandInIcaclsMovesOwnershipToTheAccount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    fixtures::TempHost host;
    std::filesystem::create_directories(host.drive_c() / "Granted/inner");
    Command c = command_for("icacls");
    c.args = {"C:\\Granted", "/grant", "nobody:(OI)(CI)F", "/T", "/Q"};
    const auto out = run(c);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    struct stat st {};
    ASSERT_EQ(::stat((host.drive_c() / "Granted/inner").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getpwnam("nobody")->pw_uid);
    EXPECT_EQ(st.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU));
}

}  // namespace

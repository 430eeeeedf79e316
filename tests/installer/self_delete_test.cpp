#include "installer/suite/self_delete.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "fixtures/child_process.hpp"
#include "fixtures/ready.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/native.hpp"
#include "host/process.hpp"
#include "host/winpath.hpp"
#include "uninstall_support.hpp"

namespace {

namespace nfs = std::filesystem;
using uninstall_test::gone;
using uninstall_test::touch;

TEST(CleanupScript, IsElevenAsciiLinesThatReadThePathsFromTheEnvironment) {
    EXPECT_EQ(installer::cleanup_script_name(4242), "tovrane-cleanup-4242.cmd");
    EXPECT_EQ(
        installer::cleanup_script_text(4242, true, true),
        "@echo off\r\n"
        ":wait\r\n"
        "tasklist /FI \"PID eq 4242\" /FI \"IMAGENAME eq %TOVRANE_CLEANUP_EXE_NAME%\" 2>nul | find \"4242\" "
        ">nul\r\n"
        "if not errorlevel 1 (\r\n"
        "timeout /t 1 /nobreak >nul\r\n"
        "goto wait\r\n"
        ")\r\n"
        "del /f /q \"%TOVRANE_CLEANUP_EXE%\"\r\n"
        "if exist \"%TOVRANE_CLEANUP_INSTALL_DIR%\" rmdir /s /q \"%TOVRANE_CLEANUP_INSTALL_DIR%\"\r\n"
        "rmdir \"%TOVRANE_CLEANUP_EXE_DIR%\" 2>nul\r\n"
        "del /f /q \"%TOVRANE_CLEANUP_SCRIPT%\"\r\n");
    EXPECT_EQ(
        installer::cleanup_script_text(7, false, false),
        "@echo off\r\n:wait\r\ntasklist /FI \"PID eq 7\" /FI \"IMAGENAME eq %TOVRANE_CLEANUP_EXE_NAME%\" "
        "2>nul | "
        "find \"7\" >nul\r\nif not errorlevel 1 (\r\n"
        "timeout /t 1 /nobreak >nul\r\ngoto wait\r\n)\r\ndel /f /q \"%TOVRANE_CLEANUP_EXE%\"\r\n\r\n\r\n"
        "del /f /q \"%TOVRANE_CLEANUP_SCRIPT%\"\r\n");
}

// Copies the stand-in uninstaller to `exe` (a Windows path), runs it with the
// install folder argument and waits until it has ended.
void run_uninstaller(const std::string& exe, const std::string& install_dir, bool gone_first = false) {
    const nfs::path native = host::to_native(exe);
    nfs::create_directories(native.parent_path());
    nfs::copy_file(fixtures::test_program("self_delete_child"), native);
    std::vector<std::string> args{install_dir};
    if (gone_first)
        args.emplace_back("--gone");
    fixtures::ChildProcess child(native, args);
    EXPECT_EQ(child.read_line(), "scheduled");
    EXPECT_EQ(child.wait(), 0);
}

// The script deletes itself last: once no cleanup script is left in the
// temporary folder, it has run to its end.
bool scripts_done() {
    const nfs::path temp = host::to_native(host::env::get("TEMP").value());
    return fixtures::eventually(
        [&] {
            bool any = false;
            for (const auto& e : nfs::directory_iterator(temp))
                any |= e.path().filename().string().starts_with("tovrane-cleanup-");
            return !any;
        },
        fixtures::kReadyTimeout, std::chrono::milliseconds(100));
}

TEST(SelfDelete, AfterTheUninstallerEndsItsExecutableAndTheInstallFolderGo) {
    fixtures::TempHost host;
    touch(host.drive_c() / "Tovrane" / "tovrane-core.exe");
    touch(host.drive_c() / "Tovrane" / "locales" / "en.json");
    touch(host.drive_c() / "Keep" / "k.txt");
    nfs::create_directory_symlink(host.drive_c() / "Keep", host.drive_c() / "Tovrane" / "link");
    run_uninstaller("C:\\Tovrane\\tovrane-installer.exe", "C:\\Tovrane");
    EXPECT_TRUE(gone(host.drive_c() / "Tovrane"));
    EXPECT_TRUE(scripts_done());
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Keep" / "k.txt"));
}

TEST(SelfDelete, NonAsciiAndPercentFoldersAreRemovedAsTheyAreNamed) {
    fixtures::TempHost host;
    const nfs::path korean = host.drive_c() / "게임" / "토브레인";
    touch(korean / "tovrane-core.exe");
    run_uninstaller("C:\\게임\\토브레인\\tovrane-installer.exe", "C:\\게임\\토브레인");
    EXPECT_TRUE(gone(korean));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "게임"));
    ASSERT_TRUE(scripts_done());

    const nfs::path percent = host.drive_c() / "Games" / "%TEMP%";
    touch(percent / "tovrane-core.exe");
    touch(host.drive_c() / "Games" / "other" / "o.txt");
    const nfs::path temp = host::to_native(host::env::get("TEMP").value());
    touch(temp / "someone-elses.txt");
    run_uninstaller("C:\\Games\\%TEMP%\\tovrane-installer.exe", "C:\\Games\\%TEMP%");
    EXPECT_TRUE(gone(percent));
    EXPECT_TRUE(scripts_done());
    EXPECT_TRUE(nfs::exists(temp / "someone-elses.txt"));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Games" / "other" / "o.txt"));
}

TEST(SelfDelete, WithoutAnInstallFolderOnlyTheExecutableAndAnEmptyFolderGo) {
    fixtures::TempHost host;
    touch(host.drive_c() / "Downloads" / "full" / "notes.txt");
    run_uninstaller("C:\\Downloads\\full\\setup.exe", "-");
    run_uninstaller("C:\\Downloads\\empty\\setup.exe", "-");
    EXPECT_TRUE(gone(host.drive_c() / "Downloads" / "empty"));
    EXPECT_TRUE(gone(host.drive_c() / "Downloads" / "full" / "setup.exe"));
    EXPECT_TRUE(scripts_done());
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Downloads" / "full" / "notes.txt"));

    // An install folder the removal guard refuses gets no recursive line.
    const std::string profile = host::env::get("USERPROFILE").value();
    touch(host::to_native(profile) / "Documents" / "mine.txt");
    run_uninstaller("C:\\Downloads\\again\\setup.exe", profile);
    EXPECT_TRUE(gone(host.drive_c() / "Downloads" / "again"));
    EXPECT_TRUE(scripts_done());
    EXPECT_TRUE(nfs::exists(host::to_native(profile) / "Documents" / "mine.txt"));
}

// cmd reads a line again after it put the variables in: a quote in the install
// folder would end its quoted value and turn the rest into commands.
TEST(SelfDelete, AFolderWithAQuoteNeverReachesTheScript) {
    fixtures::TempHost host;
    touch(host.drive_c() / "canary" / "keep.txt");
    touch(host.drive_c() / "Games" / "x" / "inj" / "keep.txt");
    const std::string injected = R"(C:\Games\x\inj" rmdir /s /q "C:\canary)";
    nfs::create_directories(host::to_native(injected));
    run_uninstaller("C:\\Games\\x\\tovrane-installer.exe", injected);
    EXPECT_TRUE(scripts_done());
    EXPECT_TRUE(nfs::exists(host.drive_c() / "canary" / "keep.txt"));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Games" / "x" / "inj" / "keep.txt"));
    EXPECT_TRUE(gone(host.drive_c() / "Games" / "x" / "tovrane-installer.exe"));
}

// The program's own path is the one it started with, also once its file is
// gone: the script deletes that file, never "<path> (deleted)".
TEST(SelfDelete, TheOwnPathIsTheOneReadAtStartUp) {
    fixtures::TempHost host;
    const nfs::path folder = host.drive_c() / "Downloads";
    touch(folder / "setup.exe (deleted)", "someone's file");
    run_uninstaller("C:\\Downloads\\setup.exe", "-", true);
    EXPECT_TRUE(scripts_done());
    EXPECT_TRUE(nfs::exists(folder / "setup.exe (deleted)"));
}

// The script's wait loop, run by cmd for a process id that is in use: by a
// program of the uninstaller's name (the uninstaller still running: it
// waits), or by another program that was given the id after the uninstaller
// ended (it must not wait for that one).
TEST(SelfDelete, TheScriptWaitsForTheUninstallerNotForAnotherProgramWithItsId) {
    fixtures::TempHost host;
    fixtures::ChildProcess sleeper("/bin/sleep", {"600"});
    const std::string temp = host::env::get("TEMP").value();
    const auto run_script = [&](const std::string& exe_name) {
        touch(host.drive_c() / "Tovrane" / "tovrane-core.exe");
        const std::string script = host::winpath::join(temp, "wait-test.cmd");
        touch(host::to_native(script), installer::cleanup_script_text(sleeper.pid(), true, false));
        host::process::Command cmd;
        cmd.program = "cmd";
        cmd.args = {"/D", "/S", "/V:OFF", "/C", host::process::Arg::verbatim_text("\"\"" + script + "\"\"")};
        cmd.extra_env = {{std::string(installer::kCleanupExeVar), "C:\\Tovrane\\tovrane-installer.exe"},
                         {std::string(installer::kCleanupExeNameVar), exe_name},
                         {std::string(installer::kCleanupInstallDirVar), "C:\\Tovrane"},
                         {std::string(installer::kCleanupScriptVar), script}};
        cmd.timeout = fixtures::kReadyTimeout;
        return std::async(std::launch::async, [cmd] { return host::process::run(cmd); });
    };

    auto other = run_script("tovrane-installer.exe");
    const auto ended = other.get();
    EXPECT_FALSE(ended.timed_out) << "the script waited for another program";
    EXPECT_TRUE(gone(host.drive_c() / "Tovrane"));
    EXPECT_EQ(::kill(sleeper.pid(), 0), 0);

    // The name compares as Windows compares names.
    auto own = run_script("SLEEP");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Tovrane" / "tovrane-core.exe")) << "the script did not wait";
    sleeper.kill(SIGKILL);
    (void)sleeper.wait();
    EXPECT_FALSE(own.get().timed_out);
    EXPECT_TRUE(gone(host.drive_c() / "Tovrane"));
}

}  // namespace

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
#include "host/scoped_var.hpp"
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
        "del /f /q \"%TOVRANE_CLEANUP_RECORD%\" \"%TOVRANE_CLEANUP_SCRIPT%\"\r\n");
    EXPECT_EQ(
        installer::cleanup_script_text(7, false, false),
        "@echo off\r\n:wait\r\ntasklist /FI \"PID eq 7\" /FI \"IMAGENAME eq %TOVRANE_CLEANUP_EXE_NAME%\" "
        "2>nul | "
        "find \"7\" >nul\r\nif not errorlevel 1 (\r\n"
        "timeout /t 1 /nobreak >nul\r\ngoto wait\r\n)\r\ndel /f /q \"%TOVRANE_CLEANUP_EXE%\"\r\n\r\n\r\n"
        "del /f /q \"%TOVRANE_CLEANUP_RECORD%\" \"%TOVRANE_CLEANUP_SCRIPT%\"\r\n");
}

// The record tells an install whether a pending script changes its folder.
TEST(CleanupRecord, ReadsBackAndTellsWhichInstallFoldersTheScriptChanges) {
    const installer::CleanupRecord installed{"C:\\Tovrane\\tovrane-installer.exe", "C:\\Tovrane"};
    const installer::CleanupRecord downloaded{"C:\\Users\\me\\Downloads\\setup.exe", std::nullopt};
    EXPECT_EQ(installer::cleanup_record_name(4242), "tovrane-cleanup-4242.txt");
    for (const auto& record : {installed, downloaded})
        EXPECT_EQ(installer::parse_cleanup_record(installer::cleanup_record_text(record)), record);
    for (const char* text : {"", "C:\\x.exe", "C:\\x.exe\n", "x.exe\n\n", "C:\\x.exe\nC:\\y\nz\n"})
        EXPECT_EQ(installer::parse_cleanup_record(text), std::nullopt) << text;

    struct Case {
        const installer::CleanupRecord& record;
        const char* install_dir;
        bool touched;
    };
    for (const Case c : {
             Case{installed, "C:\\Tovrane", true},
             Case{installed, "c:\\tovrane\\", true},
             Case{installed, "C:\\Tovrane\\again", true},  // inside the folder it removes
             Case{installed, "C:\\Tovrane2", false},
             Case{installed, "D:\\Tovrane", false},
             // The executable is deleted and its folder removed only when empty.
             Case{downloaded, "C:\\Users\\me\\Downloads", true},
             Case{downloaded, "C:\\Users\\me\\Downloads\\Tovrane", false},
         })
        EXPECT_EQ(installer::cleanup_touches(c.record, c.install_dir), c.touched) << c.install_dir;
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

// What the uninstall left of the install folder goes recursively only when it
// is nothing but files and folders: Wine's rmdir /s (which the cmd stand-in
// follows) goes through a link and empties what it leads to, and Wine's own
// removal cannot take such a link away before.
TEST(SelfDelete, AfterTheUninstallerEndsOnlyPlainLeftoversAreRemovedRecursively) {
    fixtures::TempHost host;
    const std::string profile = host::env::get("USERPROFILE").value();
    const nfs::path mods = host::to_native(profile) / "Documents" / "MyMods";
    touch(mods / "mine.txt");
    struct Case {
        const char* name;
        bool with_link;
    };
    for (const Case c : {Case{"files and folders", false}, Case{"a link among them", true}}) {
        SCOPED_TRACE(c.name);
        const nfs::path install = host.drive_c() / "Games" / "Tovrane";
        touch(install / "tovrane-core.exe");
        touch(install / "locales" / "en.json");
        if (c.with_link)
            nfs::create_directory_symlink(mods, install / "mods");
        run_uninstaller("C:\\Games\\Tovrane\\tovrane-installer.exe", "C:\\Games\\Tovrane");
        ASSERT_TRUE(scripts_done());
        EXPECT_TRUE(gone(install / "tovrane-installer.exe"));
        EXPECT_EQ(nfs::exists(install), c.with_link);
        EXPECT_TRUE(nfs::exists(mods / "mine.txt"));
        nfs::remove_all(install);
    }
}

// Wine's cmd expands a "%" inside a variable's value once more: a path
// holding one would name another folder there, so it never reaches the
// script. The uninstaller of "C:\%HOMEPATH%\Documents" leaves the user's real
// Documents alone (and itself in place).
TEST(SelfDelete, APathHoldingAPercentSignNeverReachesTheScript) {
    fixtures::TempHost host;
    const std::string profile = host::env::get("USERPROFILE").value();
    host::env::ScopedVar homepath("HOMEPATH", profile.substr(2));
    const nfs::path documents = host::to_native(profile) / "Documents";
    touch(documents / "letter.txt");
    const nfs::path odd = host.drive_c() / "%HOMEPATH%" / "Documents";
    touch(odd / "Tovrane.exe");
    run_uninstaller("C:\\%HOMEPATH%\\Documents\\tovrane-installer.exe", "C:\\%HOMEPATH%\\Documents");
    ASSERT_TRUE(scripts_done());
    EXPECT_TRUE(nfs::exists(documents / "letter.txt"));
    EXPECT_TRUE(nfs::exists(odd / "tovrane-installer.exe"));

    // A folder to remove that holds one is left out; the executable still goes.
    touch(host.drive_c() / "Games" / "a%b" / "tovrane-core.exe");
    run_uninstaller("C:\\Games\\x\\tovrane-installer.exe", "C:\\Games\\a%b");
    ASSERT_TRUE(scripts_done());
    EXPECT_TRUE(gone(host.drive_c() / "Games" / "x"));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Games" / "a%b" / "tovrane-core.exe"));
}

// An uninstaller run alone from a known folder: the folder is empty once the
// script has deleted the uninstaller, and stays.
TEST(SelfDelete, AKnownFolderEmptiedOfTheUninstallerStays) {
    fixtures::TempHost host;
    const std::string profile = host::env::get("USERPROFILE").value();
    for (const std::string& folder : {profile + "\\Downloads", profile + "\\Desktop", profile + "\\Music",
                                      profile + "\\Videos", std::string("C:\\users\\Public\\Downloads")}) {
        SCOPED_TRACE(folder);
        nfs::create_directories(host::to_native(folder));
        run_uninstaller(folder + "\\setup.exe", "-");
        ASSERT_TRUE(scripts_done());
        EXPECT_TRUE(gone(host::to_native(folder) / "setup.exe"));
        EXPECT_TRUE(nfs::is_directory(host::to_native(folder)));
    }
}

TEST(SelfDelete, NonAsciiFoldersAreRemovedAsTheyAreNamed) {
    fixtures::TempHost host;
    const nfs::path korean = host.drive_c() / "게임" / "토브레인";
    touch(korean / "tovrane-core.exe");
    run_uninstaller("C:\\게임\\토브레인\\tovrane-installer.exe", "C:\\게임\\토브레인");
    EXPECT_TRUE(gone(korean));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "게임"));
    EXPECT_TRUE(scripts_done());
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

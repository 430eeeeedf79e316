// `tovrane-installer --uninstall --silent` end to end: the built executable,
// copied into an install folder of a fresh prefix, removes that install and,
// once it has ended, its detached cleanup script removes the executable and
// the folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fixtures/fake_daemon.hpp"
#include "fixtures/files.hpp"
#include "fixtures/ready.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/lnk_file.hpp"
#include "host/native.hpp"
#include "host/process.hpp"
#include "uninstall_support.hpp"
#include "updater/uninstall_entries.hpp"

namespace {

namespace nfs = std::filesystem;
using uninstall_test::gone;
using uninstall_test::touch;

// Standard error without the log lines, which start with their UTC time.
std::string console_lines(const std::string& err) {
    std::string out;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        const std::string line = err.substr(start, end - start);
        const bool log_line = line.size() > 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                              line.find("Z ") != std::string::npos;
        if (!log_line)
            out += line + "\n";
        start = end + 1;
    }
    return out;
}

TEST(ConsoleUninstall, RemovesTheInstallItRunsFromAndThenItself) {
    fixtures::TempHost host;
    const nfs::path install = host.drive_c() / "Tovrane";
    nfs::create_directories(install);
    nfs::copy_file(TOVRANE_INSTALLER_EXE, install / "tovrane-installer.exe");
    touch(install / "locales" / "ko.json");
    // The suite running from the install folder: its daemon and its GUI.
    fixtures::FakeDaemon daemon("C:\\Tovrane");
    fixtures::FakeProgram gui(fixtures::install_fake_program("C:\\Tovrane", "tovrane-gui.exe"));
    // Another install's daemon is not this uninstall's business.
    fixtures::FakeDaemon other("C:\\Other");
    const std::string profile = host::env::get("USERPROFILE").value();
    const std::string data = host::env::get("APPDATA").value() + "\\tovrane";
    touch(host::to_native(data + "\\config.json"), "{}");
    touch(host::to_native(data + "\\modules\\m\\module.json"));
    const std::string desktop_lnk = profile + "\\Desktop\\Tovrane.lnk";
    nfs::create_directories(host::to_native(profile + "\\Desktop"));
    host::lnk::save(desktop_lnk, {"C:\\Tovrane\\tovrane-gui.exe", "", "C:\\Tovrane", "", ""});
    uninstall_test::register_install("Tovrane", "C:\\Tovrane");

    host::process::Command command;
    command.program = "C:\\Tovrane\\tovrane-installer.exe";
    command.args = {"--uninstall", "--silent"};
    const auto result = host::process::run(command);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fixtures::wait_until_ended(daemon.pid()));
    EXPECT_TRUE(fixtures::wait_until_ended(gui.pid()));
    EXPECT_TRUE(other.running());
    EXPECT_EQ(console_lines(result.err),
              "Tovrane Uninstaller (silent mode)\n"
              "  Stopping processes...\n"
              "  Removing shortcuts...\n"
              "  Removing install directory: C:\\Tovrane\n"
              "  Removing user data and runtime environments...\n"
              "  Cleaning temp files...\n"
              "  Cleaning modules...\n"
              "  Removing registry entries...\n"
              "  Scheduling self-deletion...\n"
              "[OK] Tovrane has been completely removed.\n")
        << result.err;
    EXPECT_NE(result.err.find("[Shortcut] removed|" + desktop_lnk), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("[Registry] Removed uninstall entry Tovrane"), std::string::npos);
    EXPECT_FALSE(nfs::exists(host::to_native(desktop_lnk)));
    EXPECT_FALSE(nfs::exists(host::to_native(data)));
    EXPECT_TRUE(updater::list_uninstall_entries().empty());
    EXPECT_TRUE(gone(install));
    // The cleanup script deletes itself last.
    const nfs::path temp = host::to_native(host::env::get("TEMP").value());
    EXPECT_TRUE(fixtures::eventually(
        [&] {
            for (const auto& e : nfs::directory_iterator(temp))
                if (e.path().filename().string().starts_with("tovrane-cleanup-"))
                    return false;
            return true;
        },
        fixtures::kReadyTimeout, std::chrono::milliseconds(100)))
        << "the cleanup script is left";
}

// The shared folder: the user's photos and thesis beside an empty
// "tovrane-core.exe" someone put there, and the installer's copy run from it
// as its uninstaller. No record of this user's names the folder: the
// uninstall leaves it and the user's files whole, says so, and does the rest
// (user data, temporary folders); the cleanup script takes only the
// uninstaller's own file.
TEST(ConsoleUninstall, AFolderWithAPlantedProgramAndNoRecordIsLeftWhole) {
    fixtures::TempHost host;
    const nfs::path shared = host.drive_c() / "Shared";
    touch(shared / "Photos" / "wedding.jpg", "photo");
    touch(shared / "thesis.docx", "thesis");
    touch(shared / "tovrane-core.exe", "");
    nfs::copy_file(TOVRANE_INSTALLER_EXE, shared / "tovrane-installer.exe");
    const std::string data = host::env::get("APPDATA").value() + "\\tovrane";
    touch(host::to_native(data + "\\config.json"), "{}");

    host::process::Command command;
    command.program = "C:\\Shared\\tovrane-installer.exe";
    command.args = {"--uninstall", "--silent"};
    const auto result = host::process::run(command);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(console_lines(result.err),
              "Tovrane Uninstaller (silent mode)\n"
              "  Stopping processes...\n"
              "  Removing shortcuts...\n"
              "  Keeping install directory: C:\\Shared (no install of Tovrane is recorded for it)\n"
              "  Removing user data and runtime environments...\n"
              "  Cleaning temp files...\n"
              "  Cleaning modules...\n"
              "  Removing registry entries...\n"
              "  Scheduling self-deletion...\n"
              "[OK] Tovrane has been completely removed.\n")
        << result.err;
    EXPECT_NE(
        result.err.find("[Uninstall] Not removing C:\\Shared: no install of Tovrane is recorded for this "
                        "folder"),
        std::string::npos)
        << result.err;
    EXPECT_FALSE(nfs::exists(host::to_native(data)));
    // Once the script has deleted the uninstaller, the rest is as it was.
    EXPECT_TRUE(gone(shared / "tovrane-installer.exe"));
    const nfs::path temp = host::to_native(host::env::get("TEMP").value());
    EXPECT_TRUE(fixtures::eventually(
        [&] {
            for (const auto& e : nfs::directory_iterator(temp))
                if (e.path().filename().string().starts_with("tovrane-cleanup-"))
                    return false;
            return true;
        },
        fixtures::kReadyTimeout, std::chrono::milliseconds(100)));
    EXPECT_EQ(fixtures::read_file(shared / "Photos" / "wedding.jpg"), "photo");
    EXPECT_EQ(fixtures::read_file(shared / "thesis.docx"), "thesis");
    EXPECT_TRUE(nfs::exists(shared / "tovrane-core.exe"));
}

}  // namespace

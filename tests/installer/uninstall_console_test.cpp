// `tovrane-installer --uninstall --silent` end to end: the built executable,
// copied into an install folder of a fresh prefix, removes that install and,
// once it has ended, its detached cleanup script removes the executable and
// the folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fixtures/fake_daemon.hpp"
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

}  // namespace

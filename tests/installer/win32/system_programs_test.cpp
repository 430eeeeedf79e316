// The installer's own process work under Wine, through the Windows builds of
// the stand-ins and Wine's real cmd: the pre-install daemon stop against the
// Winsock fake daemon, and the self-delete script run to its end.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_process.hpp"
#include "host/fs.hpp"
#include "host/log_capture.hpp"
#include "host/process.hpp"
#include "host/scoped_var.hpp"
#include "host/wide.hpp"
#include "host/winpath.hpp"
#include "installer/suite/daemon_stop.hpp"
#include "temp_folder.hpp"

namespace {

using fixtures::Fake;

// Polls until `done` holds; false at the ceiling.
template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + fixtures::kReadyTimeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The paths of the requests the fake daemon logged, in order.
std::vector<std::string> request_paths(const std::string& log) {
    std::vector<std::string> paths;
    std::string text;
    try {
        text = host::fs::read_file(log);
    } catch (const std::exception&) {
        return paths;  // nothing asked yet
    }
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        paths.push_back(nlohmann::json::parse(text.substr(start, end - start)).at("path"));
    return paths;
}

// A data folder of the test's own whose settings name the daemon's port.
class DaemonStopUnderWine : public ::testing::Test {
  protected:
    void configure(unsigned port) {
        host::fs::create_dirs(data_);
        host::fs::write_file(host::winpath::join(data_, "config.json"),
                             nlohmann::json{{"gui", {{"ipcPort", port}}}, {"schemaVersion", 1}}.dump());
        host::fs::write_file(host::winpath::join(data_, ".ipc_token"), "secret");
    }
    static installer::DaemonStopOptions fast() {
        return {.max_passes = 240, .pause = std::chrono::milliseconds(500)};
    }

    fixtures::TempFolder folder_;
    std::string data_ = folder_ / "data";
    host::env::ScopedVar data_var_{"TOVRANE_DATA_DIR", data_};
    host::env::ScopedVar token_var_{"TOVRANE_TOKEN_PATH", std::nullopt};
    host::log::Capture log_;
};

TEST_F(DaemonStopUnderWine, ThisInstallsDaemonStopsAnotherInstallsIsKept) {
    const std::string here = folder_ / "Tovrane";
    const std::string other = folder_ / "Other";
    host::fs::create_dirs(here);
    host::fs::create_dirs(other);
    const std::string ours_log = folder_ / "ours.log", theirs_log = folder_ / "theirs.log";
    Fake theirs(fixtures::install_fake(other, "tovrane-core.exe"), {"--serve", "0", "--log", theirs_log});
    configure(theirs.port());

    // Another install's daemon on the configured port: asked who it is, kept.
    installer::stop_running_daemon(here, fast());
    EXPECT_TRUE(theirs.running());
    EXPECT_EQ(request_paths(theirs_log), std::vector<std::string>{"/health"});
    EXPECT_TRUE(log_.contains(host::log::Level::Info, "[Install] No daemon from this install is running"));

    // This install's daemon, found by its path in the listing: asked to shut
    // down and gone; the other one untouched.
    Fake ours(fixtures::install_fake(here, "tovrane-core.exe"),
              {"--serve", "0", "--token", "secret", "--log", ours_log});
    configure(ours.port());
    installer::stop_running_daemon(here, fast());
    EXPECT_TRUE(ours.ends());
    EXPECT_EQ(request_paths(ours_log), std::vector<std::string>{"/api/daemon/shutdown"});
    EXPECT_TRUE(log_.contains(host::log::Level::Info, "[Install] Daemon stopped"));
    EXPECT_TRUE(theirs.running());
    EXPECT_EQ(request_paths(theirs_log), std::vector<std::string>{"/health"});
}

TEST_F(DaemonStopUnderWine, ADaemonThatIgnoresTheRequestIsEndedAloneAfterTheWait) {
    const std::string here = folder_ / "Tovrane";
    host::fs::create_dirs(here);
    const std::string helper = fixtures::install_fake(here, "helper.exe");
    Fake daemon(fixtures::install_fake(here, "tovrane-core.exe"),
                {"--serve", "0", "--ignore-shutdown", "--child", helper});
    configure(daemon.port());
    installer::stop_running_daemon(here, {.max_passes = 4, .pause = std::chrono::milliseconds(100)});
    EXPECT_TRUE(daemon.ends());
    // Ended without /T: what it started is left to the uninstall's own stop.
    EXPECT_TRUE(daemon.child_running());
    EXPECT_TRUE(
        log_.contains(host::log::Level::Warn,
                      fmt::format("[Install] tovrane-core (PID {}) did not stop; killing it", daemon.pid())));
}

// The uninstaller's last step: a copy of the self-delete test program stands
// in for it and ends right after scheduling; Wine's cmd runs the script with
// the stand-ins' tasklist and timeout.
TEST(SelfDeleteUnderWine, TheScriptRemovesWhatItWasGivenOnceTheUninstallerEnded) {
    struct Case {
        const char* name;
        bool with_install_dir;
    };
    for (const Case c : {Case{"install folder", true}, Case{"no install folder", false}}) {
        SCOPED_TRACE(c.name);
        fixtures::TempFolder folder;
        // A temporary folder of its own: the script lands there, and deletes
        // itself last.
        const std::string temp = folder / "temp";
        host::fs::create_dirs(temp);
        const std::string install = folder / "Tovrane";
        host::fs::create_dirs(host::winpath::join(install, "modules"));
        host::fs::write_file(host::winpath::join(install, "modules\\data.txt"), "x");
        const std::string exe = host::winpath::join(install, "tovrane-uninstall.exe");
        ASSERT_TRUE(::CopyFileW(host::win32::widen(fixtures::beside_test("self_delete_child.exe")).c_str(),
                                host::win32::widen(exe).c_str(), FALSE));

        host::process::Command command;
        command.program = exe;
        command.args = {c.with_install_dir ? install : std::string("-")};
        command.extra_env = {{"TEMP", temp}, {"TMP", temp}};
        const auto out = host::process::run(command);
        ASSERT_EQ(out.exit_code, 0) << out.err;
        EXPECT_EQ(out.out.substr(0, 9), "scheduled");

        EXPECT_TRUE(eventually([&] { return host::fs::list_dir(temp).empty(); })) << "the script did not end";
        EXPECT_FALSE(host::fs::exists(exe));
        // Without the install folder, the executable's folder is not empty
        // and stays with what else is in it.
        EXPECT_EQ(host::fs::exists(install), !c.with_install_dir);
        EXPECT_EQ(host::fs::exists(host::winpath::join(install, "modules\\data.txt")), !c.with_install_dir);
    }
}

}  // namespace

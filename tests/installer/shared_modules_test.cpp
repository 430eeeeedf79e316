/*
 * Checks how install_shared_modules moves i18n.py and daemon_rcon.py from an install folder into
 * the modules folder below TOVRANE_DATA_DIR. Each test lays out its files on a temporary host,
 * starts a log capture, makes the call, then compares the files and the captured events. Together
 * the cases show that an older copy is replaced, that a missing source gives only a debug line,
 * and that a failure with one file leaves the other to be handled.
 */
#include "installer/install/shared_modules.hpp"

#include <gtest/gtest.h>

#include "fixtures/temp_host.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"

namespace installer {
namespace {

using host::log::Level;

class SharedModulesTest : public ::testing::Test {
  protected:
    // Declared before the variable override, so the override is destroyed while the temporary host
    // still exists.
    fixtures::TempHost host;
    host::env::ScopedVar data{"TOVRANE_DATA_DIR", "C:\\data"};
    const std::string install = "C:\\Program Files\\Tovrane";
};

TEST_F(SharedModulesTest, BothFilesMoveIntoTheModulesFolder) {
    host::fs::create_dirs(install);
    host::fs::write_file(install + "\\i18n.py", "new i18n");
    host::fs::write_file(install + "\\daemon_rcon.py", "rcon");
    host::fs::create_dirs("C:\\data\\modules");
    host::fs::write_file("C:\\data\\modules\\i18n.py", "older copy");
    // Started after the set-up, so that only the events of the call itself are captured.
    host::log::Capture log;
    install_shared_modules(install);
    EXPECT_EQ(host::fs::read_file("C:\\data\\modules\\i18n.py"), "new i18n");
    EXPECT_EQ(host::fs::read_file("C:\\data\\modules\\daemon_rcon.py"), "rcon");
    EXPECT_FALSE(host::fs::exists(install + "\\i18n.py"));
    EXPECT_FALSE(host::fs::exists(install + "\\daemon_rcon.py"));
    EXPECT_TRUE(log.contains(
        Level::Info,
        "Shared module installed: C:\\Program Files\\Tovrane\\i18n.py \u2192 C:\\data\\modules\\i18n.py"));
    EXPECT_TRUE(log.contains(Level::Info,
                             "Shared module installed: C:\\Program Files\\Tovrane\\daemon_rcon.py \u2192 "
                             "C:\\data\\modules\\daemon_rcon.py"));
}

TEST_F(SharedModulesTest, MissingFilesAreDebugLinesAndTheFolderIsStillMade) {
    host::log::Capture log;
    install_shared_modules(install);
    const auto events = log.events();
    // One event for each missing file; making the modules folder adds none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, Level::Debug);
    EXPECT_EQ(events[0].message, "Shared module not found in zip: i18n.py");
    EXPECT_EQ(events[1].message, "Shared module not found in zip: daemon_rcon.py");
    EXPECT_TRUE(host::fs::is_dir("C:\\data\\modules"));
}

TEST_F(SharedModulesTest, FailedCopyKeepsTheSourceAndTheNextFileIsHandled) {
    host::fs::create_dirs(install);
    host::fs::write_file(install + "\\i18n.py", "i18n");
    host::fs::write_file(install + "\\daemon_rcon.py", "rcon");
    host::fs::create_dirs("C:\\data\\modules\\i18n.py");  // a folder where the copy must go
    host::log::Capture log;
    install_shared_modules(install);
    EXPECT_EQ(host::fs::read_file(install + "\\i18n.py"), "i18n");
    EXPECT_EQ(host::fs::read_file("C:\\data\\modules\\daemon_rcon.py"), "rcon");
    bool warned = false;
    // The reason in the middle comes from the failed copy, so only the fixed start and the closing
    // bracket are compared.
    for (const auto& e : log.events())
        if (e.level == Level::Warn && e.message.starts_with("Failed to install shared module i18n.py: ") &&
            e.message.ends_with(")"))
            warned = true;
    EXPECT_TRUE(warned);
}

TEST_F(SharedModulesTest, DataFolderThatCannotBeMadeOnlyWarns) {
    host::fs::create_dirs(install);
    host::fs::write_file(install + "\\i18n.py", "i18n");
    host::fs::write_file(install + "\\daemon_rcon.py", "rcon");
    host::fs::write_file("C:\\blocker", "file");
    // The parent is a regular file, so no folder can be made below it. This hides the fixture's
    // value until the test ends.
    host::env::ScopedVar blocked{"TOVRANE_DATA_DIR", "C:\\blocker\\data"};
    host::log::Capture log;
    install_shared_modules(install);
    int warnings = 0;
    for (const auto& e : log.events()) warnings += e.level == Level::Warn;
    // The folder problem is reported once per file, not once per call.
    EXPECT_EQ(warnings, 2);
    EXPECT_TRUE(host::fs::exists(install + "\\i18n.py"));
}

}  // namespace
}  // namespace installer

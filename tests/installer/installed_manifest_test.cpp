/*
 * Follows the record of installed components through its round trip: load a map, record entries,
 * save it, then compare the file's text or a second load. Every test gets a fresh fixture whose
 * data folder is C:\data, and the file on disk is the only state passed between a save and the
 * next load. Unreadable content loads as an empty map, while a failed save hands back an error
 * carrying the system's text.
 */
#include "installer/install/installed_manifest.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "fixtures/temp_host.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"

namespace installer {
namespace {

// The host is declared first, so it is built before the variable and outlives it.
class InstalledManifestTest : public ::testing::Test {
  protected:
    fixtures::TempHost host;
    host::env::ScopedVar data{"TOVRANE_DATA_DIR", "C:\\data"};
    const std::string path = "C:\\data\\installed-manifest.json";
};

TEST_F(InstalledManifestTest, NoFileThenTwoComponentsSaved) {
    EXPECT_EQ(installed_manifest_path(), path);
    host::log::Capture log;
    InstalledManifest m = load_installed_manifest();
    EXPECT_TRUE(m.empty());
    record_installed_component(m, "cli", "1.2.0");
    record_installed_component(m, "gui", "1.2.0");
    EXPECT_EQ(save_installed_manifest(m), std::nullopt);
    // Comparing the whole text fixes the two-space indent, the key order and the absence of a
    // final newline.
    EXPECT_EQ(host::fs::read_file(path), "{\n  \"cli\": \"1.2.0\",\n  \"gui\": \"1.2.0\"\n}");
    EXPECT_TRUE(log.contains(host::log::Level::Info,
                             "[UpdateManager] Saved installed manifest: 2 components -> " + path));
    // The capture was opened before the load, so this proves that a missing file logs no count.
    EXPECT_FALSE(
        log.contains(host::log::Level::Debug, "[UpdateManager] Loaded installed manifest: 0 components"));
}

TEST_F(InstalledManifestTest, EntriesNotTouchedKeepTheirValues) {
    host::fs::create_dirs("C:\\data");
    host::fs::write_file(path, "  {\"cli\": \"1.0.0\", \"old\": \"0.9\", \"cli\": \"1.1.0\"}\n");
    host::log::Capture log;
    InstalledManifest m = load_installed_manifest();
    EXPECT_EQ(m, (InstalledManifest{{"cli", "1.1.0"}, {"old", "0.9"}}));  // a repeated key: the last wins
    EXPECT_TRUE(
        log.contains(host::log::Level::Debug, "[UpdateManager] Loaded installed manifest: 2 components"));
    // The version is kept as given, with its "v", and "old" survives because the loaded map is
    // what gets saved.
    record_installed_component(m, "cli", "v1.2.0");
    ASSERT_EQ(save_installed_manifest(m), std::nullopt);
    EXPECT_EQ(load_installed_manifest(), (InstalledManifest{{"cli", "v1.2.0"}, {"old", "0.9"}}));
}

TEST_F(InstalledManifestTest, TornOrMisshapenFilesReadAsEmptyWithoutALogLine) {
    host::fs::create_dirs("C:\\data");
    // In order: cut off inside a string, no bytes, an array, a number as value, text after the
    // object, a byte order mark, invalid UTF-8, and a null value.
    for (std::string text : {std::string("{\"cli\": \"1.2"), std::string(""), std::string("[\"cli\"]"),
                             std::string("{\"cli\": 1}"), std::string("{\"cli\": \"1.0\"} x"),
                             std::string("\xEF\xBB\xBF{\"cli\": \"1.0\"}"),
                             std::string("{\"cli\": \"\xff\"}"), std::string("{\"cli\": null}")}) {
        SCOPED_TRACE(text);
        host::fs::write_file(path, text);
        host::log::Capture log;
        EXPECT_TRUE(load_installed_manifest().empty());
        EXPECT_TRUE(log.events().empty());
    }
    // The save replaces it with what this install recorded.
    InstalledManifest m;
    ASSERT_EQ(save_installed_manifest(m), std::nullopt);
    EXPECT_EQ(host::fs::read_file(path), "{}");
}

// A full disk during the save (a write beyond this process's file size
// limit fails as a full disk does) keeps the previous record whole.
TEST_F(InstalledManifestTest, AFailedSaveKeepsThePreviousRecord) {
    ASSERT_EQ(save_installed_manifest({{"cli", "1.0.0"}}), std::nullopt);
    const std::string before = host::fs::read_file(path);
    InstalledManifest bigger;
    for (const char* key : {"cli", "gui", "locales", "tovrane-core", "updater"})
        record_installed_component(bigger, key, "1.2.0");
    {
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // By default this signal ends the process; ignored, it lets the oversized write return an
        // error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // The first record is 20 bytes, so the limit is 21 and the five-entry record cannot fit.
        // Only the soft limit drops, so it can be raised again afterwards.
        limit.rlim_cur = before.size() + 1;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The result is held until the old limit is back, because a failing ASSERT leaves the test
        // at once and would keep the limit in force.
        const auto error = save_installed_manifest(bigger);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_FALSE(error.ok());
        EXPECT_NE(error.text().find("(os error "), std::string::npos) << error;
    }
    EXPECT_EQ(host::fs::read_file(path), before);
    EXPECT_EQ(load_installed_manifest(), (InstalledManifest{{"cli", "1.0.0"}}));
    // Nothing of the failed save is left beside it.
    std::vector<std::string> names;
    for (const auto& e : host::fs::list_dir("C:\\data")) names.push_back(e.name);
    EXPECT_EQ(names, std::vector<std::string>{"installed-manifest.json"});

    ASSERT_EQ(save_installed_manifest(bigger), std::nullopt);
    EXPECT_EQ(load_installed_manifest(), bigger);
}

TEST_F(InstalledManifestTest, UnwritableFolderGivesTheSystemText) {
    // A plain file in the parent's place stops the folder from being created, whatever rights the
    // test runs with.
    host::fs::write_file("C:\\blocker", "a file where the folder should be");
    host::env::ScopedVar blocked{"TOVRANE_DATA_DIR", "C:\\blocker\\data"};
    const auto error = save_installed_manifest({{"cli", "1.0"}});
    ASSERT_FALSE(error.ok());
    EXPECT_NE(error.text().find("(os error "), std::string::npos) << error;
}

}  // namespace
}  // namespace installer

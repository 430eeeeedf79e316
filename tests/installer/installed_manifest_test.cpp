#include "installer/installed_manifest.hpp"

#include <gtest/gtest.h>

#include "fixtures/temp_host.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"

namespace installer {
namespace {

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
    EXPECT_EQ(host::fs::read_file(path), "{\n  \"cli\": \"1.2.0\",\n  \"gui\": \"1.2.0\"\n}");
    EXPECT_TRUE(log.contains(host::log::Level::Info,
                             "[UpdateManager] Saved installed manifest: 2 components -> " + path));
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
    record_installed_component(m, "cli", "v1.2.0");
    ASSERT_EQ(save_installed_manifest(m), std::nullopt);
    EXPECT_EQ(load_installed_manifest(), (InstalledManifest{{"cli", "v1.2.0"}, {"old", "0.9"}}));
}

TEST_F(InstalledManifestTest, TornOrMisshapenFilesReadAsEmptyWithoutALogLine) {
    host::fs::create_dirs("C:\\data");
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

TEST_F(InstalledManifestTest, UnwritableFolderGivesTheSystemText) {
    host::fs::write_file("C:\\blocker", "a file where the folder should be");
    host::env::ScopedVar blocked{"TOVRANE_DATA_DIR", "C:\\blocker\\data"};
    const auto error = save_installed_manifest({{"cli", "1.0"}});
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("(os error "), std::string::npos) << *error;
}

}  // namespace
}  // namespace installer

/*
 * Checks that saving a language changes only what it must in config.json, and that a failed save
 * shows up as a logged warning. The tests prepare and inspect the folder through native paths,
 * while the installer code finds the same folder through TOVRANE_DATA_DIR. Results are compared as
 * parsed JSON, so layout and key order do not matter.
 */
#include "installer/install/language_setting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "fixtures/ordinary_user.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/scoped_var.hpp"
#include "installer/commands/language.hpp"

namespace {

namespace nfs = std::filesystem;
using nlohmann::json;

class LanguageSetting : public ::testing::Test {
  protected:
    nfs::path dir() const { return host_.drive_c() / "data"; }
    // A missing file yields empty text, which json::parse rejects by throwing, so a save that
    // wrote nothing fails the test.
    json config() const {
        std::ifstream in(dir() / "config.json");
        return json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    void write_config(const std::string& text) {
        nfs::create_directories(dir());
        std::ofstream(dir() / "config.json") << text;
    }

    fixtures::TempHost host_;
    host::env::ScopedVar data_{"TOVRANE_DATA_DIR", "C:\\data"};
};

TEST_F(LanguageSetting, WritesTheGuiLanguageAndKeepsEverythingElse) {
    struct Case {
        std::optional<std::string> before;
        json after;
    };
    // Each row pairs the text before the save, or no file, with the JSON expected after saving
    // "ko". Rows without a schemaVersion expect 1 to be added.
    const Case table[] = {
        // No settings file yet.
        {std::nullopt, {{"gui", {{"language", "ko"}}}, {"schemaVersion", 1}}},
        // A "gui" that is no object is replaced.
        {R"({"gui": "dark", "cli": {"x": 1}})",
         {{"cli", {{"x", 1}}}, {"gui", {{"language", "ko"}}}, {"schemaVersion", 1}}},
        {R"({"gui": null})", {{"gui", {{"language", "ko"}}}, {"schemaVersion", 1}}},
        // Other keys of "gui" and other sections stay; an earlier language is replaced.
        {R"({"gui": {"ipcPort": 6000, "language": "en"}, "relay": {"on": true}, "schemaVersion": 1})",
         {{"gui", {{"ipcPort", 6000}, {"language", "ko"}}}, {"relay", {{"on", true}}}, {"schemaVersion", 1}}},
    };
    for (const auto& [before, after] : table) {
        // Removing the whole folder keeps rows independent, and makes the first one start without
        // even the folder.
        nfs::remove_all(dir());
        if (before)
            write_config(*before);
        installer::save_language_setting("ko");
        EXPECT_EQ(config(), after) << before.value_or("(none)");
        // The second save of an install finds it in place and writes the same.
        installer::save_language_setting("ko");
        EXPECT_EQ(config(), after);
    }
    // The next run of the installer starts in the saved language.
    EXPECT_EQ(installer::get_preferred_language(), "ko");
}

TEST_F(LanguageSetting, AFolderThatCannotBeWrittenOnlyWarns) {
    nfs::create_directories(dir());
    // Permission bits do not hold back root, so the refusal expected below depends on running as
    // an ordinary user.
    fixtures::OrdinaryUser user(host_.root());
    // Mode 0555 still allows listing and entering the folder but not creating a file in it. It is
    // set only once the folder exists.
    nfs::permissions(dir(), nfs::perms(0555));
    host::log::Capture log;
    installer::save_language_setting("ja");
    installer::save_language_setting("ja");
    int warnings = 0;
    for (const auto& event : log.events()) {
        if (event.level == host::log::Level::Warn &&
            event.message.starts_with("Failed to save language setting: "))
            ++warnings;
    }
    // One warning per call: the second failure is reported again, not swallowed as a repeat.
    EXPECT_EQ(warnings, 2);
    EXPECT_FALSE(nfs::exists(dir() / "config.json"));
    nfs::permissions(dir(), nfs::perms::owner_all);
}

}  // namespace

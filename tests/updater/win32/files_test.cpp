// The update library's file work on the real Windows file system: the
// settings file, the data folder, and zip extraction.
#include <gtest/gtest.h>

#include "fixtures/zip_writer.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/scoped_var.hpp"
#include "host/winpath.hpp"
#include "temp_folder.hpp"
#include "updater/data_dir.hpp"
#include "updater/extract.hpp"
#include "updater/settings.hpp"
#include "updater/zip.hpp"

namespace fs = host::fs;

namespace {

// A zip of stored entries with UTF-8 names.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<fixtures::ZipItem> entries;
    // Bit 0x800 marks a name as UTF-8. Without it the reader takes the bytes as code page 437, and
    // 알파 would come back as other characters.
    for (const auto& [name, data] : items) entries.push_back({.name = name, .data = data, .flags = 0x800});
    return fixtures::make_zip(entries);
}

}  // namespace

// Two saves are needed: the first has no earlier file to keep, while the second moves "ko" into
// config.json.bak and leaves "ja" in config.json.
TEST(Win32Settings, SavesAtomicallyKeepsABackupAndRestoresFromIt) {
    fixtures::TempFolder dir;
    nlohmann::json first = {{"gui", {{"language", "ko"}}}};
    // The call returns an error, so a false value means the save succeeded.
    ASSERT_FALSE(updater::save_config(dir.path(), first));
    nlohmann::json second = {{"gui", {{"language", "ja"}}}};
    ASSERT_FALSE(updater::save_config(dir.path(), second));

    const auto loaded = updater::load_or_migrate_config(dir.path());
    EXPECT_EQ(loaded["gui"]["language"], "ja");
    // Neither saved object held schemaVersion, so the library itself must supply it.
    EXPECT_EQ(loaded["schemaVersion"], 1);
    const auto backup = updater::read_json_object_file(dir / "config.json.bak");
    ASSERT_TRUE(backup.has_value()) << backup.error;
    EXPECT_EQ(backup.value["gui"]["language"], "ko");
    // No temporary file stays behind.
    for (const auto& entry : fs::list_dir(dir.path())) EXPECT_EQ(entry.name.find(".tmp"), std::string::npos);

    // A damaged file is repaired from the backup.
    fs::write_file(dir / "config.json", "{ not json");
    // The backup is one save behind: the repair brings back "ko", and the later "ja" is lost with
    // the damaged file.
    const auto repaired = updater::load_or_migrate_config(dir.path());
    EXPECT_EQ(repaired["gui"]["language"], "ko");
    EXPECT_EQ(updater::load_gui_section(dir.path())["language"], "ko");
}

TEST(Win32Settings, AMissingFileReadsAsMissing) {
    fixtures::TempFolder dir;
    EXPECT_TRUE(updater::read_json_file(dir / "absent.json").is_missing());
    fs::write_file(dir / "array.json", "[1]");
    // "[1]" is valid JSON, but its top level is not an object. That counts as an error, which
    // callers can tell apart from a missing file.
    EXPECT_TRUE(updater::read_json_object_file(dir / "array.json").is_error());
}

TEST(Win32DataDir, FromTheVariableOrTheRoamingAppDataFolder) {
    {
        // The block ends this override before the next one of the same variable begins.
        host::env::ScopedVar data("TOVRANE_DATA_DIR", "D:\\Tovrané Data");
        EXPECT_EQ(updater::resolve_data_dir(), "D:\\Tovrané Data");
    }
    // Unset explicitly, so the fallback is tested even where the environment already defines the
    // variable.
    host::env::ScopedVar no_data("TOVRANE_DATA_DIR", std::nullopt);
    const auto appdata = host::env::get_text("APPDATA");
    ASSERT_TRUE(appdata);
    EXPECT_EQ(updater::resolve_data_dir(), host::winpath::join(*appdata, "tovrane"));

    fixtures::TempFolder dir;
    EXPECT_FALSE(updater::find_gui_exe(dir.path()));
    // Two bytes are enough, as the lookup does not need a runnable program.
    fs::write_file(dir / "Tovrane.exe", "MZ");
    EXPECT_EQ(updater::find_gui_exe(dir.path()), dir / "Tovrane.exe");
}

TEST(Win32Extract, WritesFilesAndFoldersAndStopsAtAnUnsafeName) {
    fixtures::TempFolder dir;
    const std::string archive = dir / "component.zip";
    fs::write_file(archive, stored_zip({{"bin/", ""},
                                        {"bin/tovrane-core.exe", "MZ core"},
                                        {"modules/알파/module.json", "{\"name\":\"alpha\"}"},
                                        {"readme.txt", "read me"}}));
    updater::zip::Archive zip(archive);
    // The folder entry "bin/" counts too, and entries keep the order they were written in, so
    // index 2 is the module.
    ASSERT_EQ(zip.entries().size(), 4u);
    EXPECT_EQ(zip.entries()[2].name, "modules/알파/module.json");

    const std::string target = dir / "install";
    fs::create_dir(target);
    ASSERT_EQ(updater::extract_zip(archive, target), std::nullopt);
    EXPECT_EQ(fs::read_file(target + "\\bin\\tovrane-core.exe"), "MZ core");
    // The archive has no entry for modules or 알파, so extraction must create parent folders itself.
    EXPECT_EQ(fs::read_file(target + "\\modules\\알파\\module.json"), "{\"name\":\"alpha\"}");
    EXPECT_EQ(fs::read_file(target + "\\readme.txt"), "read me");

    // Names Windows would turn into another file, or that climb out.
    for (const std::string bad : {"../escape.txt", "C:/abs.txt", "con.txt", "name.", "stream:x"}) {
        const std::string unsafe = dir / "unsafe.zip";
        // The bad name comes second, so a valid entry before it must not let the archive pass.
        fs::write_file(unsafe, stored_zip({{"ok.txt", "ok"}, {bad, "bad"}}));
        const std::string out = dir / "unsafe-out";
        fs::create_dirs(out);
        const auto failure = updater::extract_zip(unsafe, out);
        // Must stop the test here, because the next line dereferences the optional.
        ASSERT_TRUE(failure) << bad;
        EXPECT_EQ(*failure, "Unsafe path in archive " + unsafe + ": " + bad);
        // From unsafe-out, "../escape.txt" would land in this folder.
        EXPECT_FALSE(fs::exists(dir / "escape.txt"));
        fs::remove_tree(out);
    }
}

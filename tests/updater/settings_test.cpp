#include "updater/settings.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_process.hpp"
#include "fixtures/files.hpp"
#include "fixtures/ready.hpp"
#include "fixtures/temp_host.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "programs/settings_saver_content.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::names_in;
using fixtures::read_file;
using fixtures::write_file;
using host::log::Level;
using nlohmann::json;
using updater::JsonFileRead;

std::vector<std::string> messages(const host::log::Capture& capture, Level level) {
    std::vector<std::string> out;
    for (const auto& e : capture.events()) {
        if (e.level == level)
            out.push_back(e.message);
    }
    return out;
}

// A folder where a file is expected: Linux says so; Windows answers "access
// denied".
#ifdef _WIN32
constexpr std::string_view kFolderInTheWay = "Access is denied. (os error 5)";
#else
constexpr std::string_view kFolderInTheWay = "Is a directory (os error 21)";
#endif

// True for "<the system's text> (os error <number>)", the form of every
// system failure.
bool is_os_error_text(std::string_view text) {
    const auto at = text.rfind(" (os error ");
    if (at == std::string_view::npos || at == 0 || !text.ends_with(")"))
        return false;
    const std::string_view number = text.substr(at + 11, text.size() - at - 12);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

#ifndef _WIN32
// Windows has no limit on the size of the files a process writes: the cases
// that stand a full disk in by one keep to Linux.
// Limits the size of every file this process writes, for the test's
// lifetime: a write beyond it fails with EFBIG, as a full disk fails a write.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

  private:
    rlimit saved_{};
};

#endif

// A data folder "C:\data" in a fresh host prefix (on Windows, "data" in the
// test's own folder).
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir()); }
    fs::path dir() const { return host_.drive_c() / "data"; }
    fs::path file(std::string_view name) const { return dir() / name; }
    // The Windows path of a name in the data folder.
    std::string at(std::string_view name) const { return kDir + "\\" + std::string(name); }

    fixtures::TempHost host_;
    const std::string kDir = host_.path("data");
};

// ---- Reading -------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    JsonFileRead::Kind kind;
    json value;         // for a value
    std::string error;  // for an error
};

class ReadTable : public SettingsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTable, ReadsOneJsonValue) {
    const auto& c = GetParam();
    if (c.bytes)
        write_file(file("f.json"), *c.bytes);
    const JsonFileRead read = updater::read_json_file(at("f.json"));
    EXPECT_EQ(read.kind, c.kind);
    if (c.kind == JsonFileRead::Kind::Value) {
        EXPECT_EQ(read.value, c.value);
    }
    if (c.kind == JsonFileRead::Kind::Error) {
        EXPECT_EQ(read.error, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadTable,
    ::testing::Values(
        ReadCase{"Missing", std::nullopt, JsonFileRead::Kind::Missing, nullptr, ""},
        ReadCase{"Object", R"({"b": 1, "a": [true, null]})", JsonFileRead::Kind::Value,
                 json{{"a", {true, nullptr}}, {"b", 1}}, ""},
        ReadCase{"OneBom", "\xEF\xBB\xBF{\"a\": 1}", JsonFileRead::Kind::Value, json{{"a", 1}}, ""},
        ReadCase{"ThreeBoms", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF{}", JsonFileRead::Kind::Value,
                 json::object(), ""},
        ReadCase{"SurroundingWhiteSpace", " \n\t[1, 2] \r\n", JsonFileRead::Kind::Value, json{1, 2}, ""},
        ReadCase{"Text", R"("Ä")", JsonFileRead::Kind::Value, json("Ä"), ""},
        ReadCase{"InvalidUtf8", "{\"a\": \"\xFF\"}", JsonFileRead::Kind::Error, nullptr,
                 "stream did not contain valid UTF-8"},
        ReadCase{"Utf16", std::string("\xFF\xFE{\0}\0", 6), JsonFileRead::Kind::Error, nullptr,
                 "stream did not contain valid UTF-8"},
        ReadCase{
            "TrailingGarbage", "{\"a\":1} x", JsonFileRead::Kind::Error, nullptr,
            "syntax error while parsing value - invalid literal; last read: '1} x'; expected end of input "
            "at line 1 column 9"},
        ReadCase{"ErrorOnSecondLine", "{\n  \"a\": ,\n}", JsonFileRead::Kind::Error, nullptr,
                 "syntax error while parsing value - unexpected ','; expected '[', '{', or a literal at line "
                 "2 column 8"},
        ReadCase{"Empty", "", JsonFileRead::Kind::Error, nullptr,
                 "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
                 "literal at line 1 "
                 "column 1"},
        ReadCase{"BomOnly", "\xEF\xBB\xBF", JsonFileRead::Kind::Error, nullptr,
                 "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
                 "literal at line 1 "
                 "column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ReadSeparatesMissingFromUnreadable) {
    EXPECT_TRUE(updater::read_json_file(at("no\\such\\f.json")).is_missing());
    write_file(file("plain"), "x");
    EXPECT_TRUE(updater::read_json_file(at("plain\\f.json")).is_missing());  // a file on the way
    fs::create_directory(file("folder.json"));
    const auto folder = updater::read_json_file(at("folder.json"));
    ASSERT_TRUE(folder.is_error());
    EXPECT_THAT(folder.error, ::testing::EndsWith(kFolderInTheWay));
}

TEST_F(SettingsTest, ObjectReadRefusesOtherValues) {
    write_file(file("a.json"), "[1]");
    EXPECT_EQ(updater::read_json_object_file(at("a.json")).error, "not a JSON object");
    write_file(file("a.json"), "{\"x\": {}}");
    EXPECT_EQ(updater::read_json_object_file(at("a.json")).value, (json{{"x", json::object()}}));
    EXPECT_TRUE(updater::read_json_object_file(at("b.json")).is_missing());
    write_file(file("a.json"), "{");
    EXPECT_TRUE(updater::read_json_object_file(at("a.json")).is_error());
}

// ---- Saving --------------------------------------------------------------

TEST_F(SettingsTest, SavesPrettySortedJsonWithoutFinalLineBreak) {
    json empty = json::object();
    ASSERT_FALSE(updater::save_config(kDir, empty));
    EXPECT_EQ(empty, (json{{"schemaVersion", 1}}));
    EXPECT_EQ(read_file(file("config.json")), "{\n  \"schemaVersion\": 1\n}");
    EXPECT_FALSE(fs::exists(file("config.json.bak")));  // nothing to back up yet

    json settings = {{"zeta", {{"b", json::array()}, {"a", json::object()}}},
                     {"gui", {{"language", "ko"}, {"ipcPort", 7000}}},
                     {"text", "Äö 日本 \"q\" \\ \x01\n"},
                     {"schemaVersion", 5}};
    ASSERT_FALSE(updater::save_config(kDir, settings));
    EXPECT_EQ(read_file(file("config.json")),
              "{\n"
              "  \"gui\": {\n"
              "    \"ipcPort\": 7000,\n"
              "    \"language\": \"ko\"\n"
              "  },\n"
              "  \"schemaVersion\": 1,\n"
              "  \"text\": \"Äö 日本 \\\"q\\\" \\\\ \\u0001\\n\",\n"
              "  \"zeta\": {\n"
              "    \"a\": {},\n"
              "    \"b\": []\n"
              "  }\n"
              "}");
    // The previous file is the backup.
    EXPECT_EQ(read_file(file("config.json.bak")), "{\n  \"schemaVersion\": 1\n}");
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"config.json", "config.json.bak"}));
}

TEST_F(SettingsTest, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
    json settings = {{"gui", {{"language", "de"}}}};
    ASSERT_FALSE(updater::save_config(at("deep\\er"), settings));
    EXPECT_EQ(names_in(dir() / "deep" / "er"), std::vector<std::string>{"config.json"});

    // A file an interrupted save of an older version left is not in the way.
    write_file(file("config.json.tmp"), std::string(100000, '#'));
    ASSERT_FALSE(updater::save_config(kDir, settings));
    EXPECT_EQ(updater::read_json_file(at("config.json")).value, settings);
}

// An empty folder name joins to the relative "config.json": the save lands in
// the current folder and says so once the file is in place.
TEST_F(SettingsTest, AnEmptyFolderSavesInTheCurrentFolder) {
    const fs::path saved_cwd = fs::current_path();
    fs::current_path(dir());
    json settings = {{"gui", {{"language", "fr"}}}};
    const auto error = updater::save_config("", settings);
    fs::current_path(saved_cwd);
    EXPECT_FALSE(error) << error->message();
    EXPECT_EQ(updater::read_json_file(at("config.json")).value, settings);
}

TEST_F(SettingsTest, AFailedSaveReportsTheSystemsTextAndKeepsTheFile) {
    json first = {{"gui", {{"language", "fr"}}}};
    ASSERT_FALSE(updater::save_config(kDir, first));
    const std::string before = read_file(file("config.json"));
    json second = {{"gui", {{"language", "ru"}, {"pad", std::string(5000, 'x')}}}};
#ifndef _WIN32
    {
        FileSizeLimit full_disk(1000);
        const auto error = updater::save_config(kDir, second);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), "File too large (os error 27)");
    }
#endif
    EXPECT_EQ(read_file(file("config.json")), before);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"config.json"});  // no temporary file left

    write_file(file("blocker"), "x");
    const auto not_a_folder = updater::save_config(at("blocker\\sub"), second);
    ASSERT_TRUE(not_a_folder);
    EXPECT_TRUE(is_os_error_text(not_a_folder->message())) << not_a_folder->message();
}

// The backup is written beside and renamed into place, and only from a
// config.json that reads as settings: neither a full disk nor a damaged file
// costs the good backup.
TEST_F(SettingsTest, TheBackupIsNeverReplacedByLessThanAWholeCopy) {
    json big = {{"gui", {{"language", "ja"}, {"pad", std::string(20000, 'b')}}}};
    ASSERT_FALSE(updater::save_config(kDir, big));
    json older = {{"gui", {{"language", "ko"}}}};
    write_file(file("config.json.bak"), older.dump());

    json small = {{"gui", {{"language", "de"}}}};
#ifndef _WIN32
    {
        FileSizeLimit full_disk(2000);  // the new file fits, the backup of the big one does not
        ASSERT_FALSE(updater::save_config(kDir, small));
    }
    EXPECT_EQ(updater::read_json_file(at("config.json")).value, small);
    EXPECT_EQ(read_file(file("config.json.bak")), older.dump());
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"config.json", "config.json.bak"}));
#endif

    for (const std::string damaged : {"", "{\"gui\": {\"lang", "[1, 2]"}) {
        write_file(file("config.json"), damaged);
        ASSERT_FALSE(updater::save_config(kDir, small));
        EXPECT_EQ(read_file(file("config.json.bak")), older.dump()) << damaged;
    }
    ASSERT_FALSE(updater::save_config(kDir, small));  // a whole file is backed up as before
    EXPECT_EQ(updater::read_json_file(at("config.json.bak")).value, small);
}

// Two programs saving into one data folder at once: every save succeeds and
// a reader only ever sees a whole file of one of them.
TEST(SettingsRace, TwoProgramsSavingAtOnceNeverShowAHalfFile) {
    fixtures::TempHost host;
    const std::string data_dir = host.path("race");
    const auto saver = fixtures::test_program("settings_saver");
    fixtures::ChildProcess a(saver, {data_dir, "1"});
    fixtures::ChildProcess b(saver, {data_dir, "1000000"});
    ASSERT_TRUE(a.read_line());
    ASSERT_TRUE(b.read_line());
    int reads = 0;
    // Three seconds of reading, and at least a few reads however busy the
    // machine is.
    const auto start = std::chrono::steady_clock::now();
    const auto reading = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return (elapsed < std::chrono::seconds(3) || reads <= 10) && elapsed < fixtures::kReadyTimeout;
    };
    while (reading()) {
        const JsonFileRead read = updater::read_json_object_file(data_dir + "\\config.json");
        ASSERT_TRUE(read.has_value()) << "read " << reads << ": " << read.error;
        json expected = settings_saver_content(read.value["gui"]["counter"].get<std::uint64_t>());
        expected["schemaVersion"] = 1;
        ASSERT_EQ(read.value, expected);
        ++reads;
    }
    // Each saver stops with code 1 at its first failed save; both still run.
    a.kill(SIGKILL);
    b.kill(SIGKILL);
    EXPECT_EQ(a.wait(), -SIGKILL);
    EXPECT_EQ(b.wait(), -SIGKILL);
    EXPECT_GT(reads, 10);
}

#ifndef _WIN32
// Wine cannot make links from a Windows program and Windows has no FIFOs:
// this case keeps to Linux.
// A link, a FIFO or a device in the place of a settings file is neither
// written through nor waited on.
TEST_F(SettingsTest, LinksAndOtherFilesInTheWay) {
    ::alarm(20);  // a load that blocks ends the test here
    fixtures::TempDir outside;
    write_file(outside.path() / "victim", "keep");
    fs::create_symlink(outside.path() / "victim", file("config.json.bak"));
    json settings = {{"gui", {{"language", "es"}}}};
    ASSERT_FALSE(updater::save_config(kDir, settings));
    ASSERT_FALSE(updater::save_config(kDir, settings));  // backs up over the link, not through it
    EXPECT_EQ(read_file(outside.path() / "victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(file("config.json.bak")));

    ASSERT_EQ(::mkfifo(file("other.json").c_str(), 0600), 0);
    EXPECT_EQ(updater::read_json_file(at("other.json")).error, "not a regular file");

    fs::remove(file("config.json.bak"));
    ASSERT_EQ(::mkfifo(file("config.json.bak").c_str(), 0600), 0);
    ASSERT_FALSE(updater::save_config(kDir, settings));  // the FIFO is replaced, not opened
    EXPECT_TRUE(fs::is_regular_file(file("config.json.bak")));

    fs::remove(file("config.json"));
    ASSERT_EQ(::mkfifo(file("config.json").c_str(), 0600), 0);
    host::log::Capture capture;
    EXPECT_EQ(updater::load_or_migrate_config(kDir),
              (json{{"gui", {{"language", "es"}}}, {"schemaVersion", 1}}));
    EXPECT_THAT(messages(capture, Level::Error),
                ::testing::ElementsAre(::testing::HasSubstr("is unreadable (not a regular file); moved to")));
    ::alarm(0);
}
#endif

// ---- Loading and repair --------------------------------------------------

TEST_F(SettingsTest, NothingThereGivesAnEmptyObjectAndWritesNothing) {
    host::log::Capture capture;
    EXPECT_EQ(updater::load_or_migrate_config(kDir), json::object());
    EXPECT_TRUE(names_in(dir()).empty());
    EXPECT_TRUE(capture.events().empty());
    // Not even the folder is created.
    EXPECT_EQ(updater::load_or_migrate_config(host_.path("absent")), json::object());
    EXPECT_FALSE(fs::exists(host_.drive_c() / "absent"));
}

TEST_F(SettingsTest, LoadCarriesUnknownContentThroughASave) {
    const std::string text =
        R"({"x-unknown": {"deep": [1, 2.5, "s", null]}, "gui": {"language": "ja"}, "n": 18446744073709551615})";
    write_file(file("config.json"), text);
    json settings = updater::load_or_migrate_config(kDir);
    ASSERT_FALSE(updater::save_config(kDir, settings));
    json expected = json::parse(text);
    expected["schemaVersion"] = 1;
    EXPECT_EQ(updater::load_or_migrate_config(kDir), expected);
}

// The one quarantine file beside config.json and its seconds.
std::pair<fs::path, std::string> quarantine_in(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("config.json.corrupt-"))
            return {entry.path(), name.substr(20)};
    }
    return {};
}

TEST_F(SettingsTest, AnUnreadableFileIsSetAsideAndTheBackupRestored) {
    write_file(file("config.json"), "[\"not\", \"an object\"]");
    const std::string backup = "{\"gui\": {\"language\": \"ko\"}, \"relay\": {}}";
    write_file(file("config.json.bak"), backup);
    const auto before = std::chrono::system_clock::now();

    host::log::Capture capture;
    const json settings = updater::load_or_migrate_config(kDir);
    EXPECT_EQ(settings,
              (json{{"gui", {{"language", "ko"}}}, {"relay", json::object()}, {"schemaVersion", 1}}));

    const auto [quarantine, secs] = quarantine_in(dir());
    ASSERT_FALSE(quarantine.empty());
    EXPECT_EQ(read_file(quarantine), "[\"not\", \"an object\"]");
    const auto then = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_GE(std::stoll(secs), then);
    EXPECT_LE(std::stoll(secs), then + 5);
    EXPECT_THAT(messages(capture, Level::Error),
                ::testing::ElementsAre(
                    fmt::format("[Config] {0}\\config.json is unreadable (not a JSON object); moved to "
                                "{0}\\config.json.corrupt-{1} and restoring from backup",
                                kDir, secs)));
    EXPECT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(updater::read_json_file(at("config.json")).value, settings);
    EXPECT_EQ(read_file(file("config.json.bak")), backup);  // the restore had no config.json to copy
}

TEST_F(SettingsTest, WithoutBackupTheRepairGivesAnEmptyObjectAndNoFile) {
    const std::string utf16 = std::string("\xFF\xFE{\0}\0", 6);
    write_file(file("config.json"), utf16);
    host::log::Capture capture;
    EXPECT_EQ(updater::load_or_migrate_config(kDir), json::object());
    const auto [quarantine, secs] = quarantine_in(dir());
    EXPECT_EQ(read_file(quarantine), utf16);
    EXPECT_FALSE(fs::exists(file("config.json")));
    EXPECT_EQ(names_in(dir()).size(), 1u);
    ASSERT_EQ(messages(capture, Level::Error).size(), 1u);
    EXPECT_THAT(messages(capture, Level::Error)[0],
                ::testing::HasSubstr("(stream did not contain valid UTF-8)"));

    // An unreadable backup counts as none.
    write_file(file("config.json"), "{");
    write_file(file("config.json.bak"), "[]");
    EXPECT_EQ(updater::load_or_migrate_config(kDir), json::object());
    EXPECT_FALSE(fs::exists(file("config.json")));
}

// When the unreadable file cannot be moved aside, a save would copy it over
// the backup and lose both: the backup's content is used in memory only.
TEST_F(SettingsTest, WhenTheFileCannotBeSetAsideNothingIsSaved) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (auto s = now - 1; s <= now + 30; ++s) {
        // A folder that is not empty cannot be replaced by a file.
        fs::create_directories(dir() / fmt::format("config.json.corrupt-{}", s) / "keep");
    }
    write_file(file("config.json"), "{broken");
    const std::string backup = "{\"gui\": {\"language\": \"pt-BR\"}}";
    write_file(file("config.json.bak"), backup);
    write_file(file("bot-config.json"), "{\"token\": 1}");  // pending legacy file

    host::log::Capture capture;
    const json settings = updater::load_or_migrate_config(kDir);
    EXPECT_EQ(settings, (json{{"gui", {{"language", "pt-BR"}}}, {"relay", {{"token", 1}}}}));
    EXPECT_EQ(read_file(file("config.json")), "{broken");
    EXPECT_EQ(read_file(file("config.json.bak")), backup);
    EXPECT_FALSE(fs::exists(file("bot-config.json.migrated")));
    const auto errors = messages(capture, Level::Error);
    ASSERT_EQ(errors.size(), 2u);
    // Nothing moved, and the line does not say it did.
    const std::string unreadable = "[Config] " + at("config.json") + " is unreadable (";
    const std::string left = "; left in place, as moving it to " + at("config.json.corrupt-");
    ASSERT_TRUE(errors[0].starts_with(unreadable)) << errors[0];
    const auto moved_at = errors[0].find(left);
    ASSERT_NE(moved_at, std::string::npos) << errors[0];
    // The quarantine name ends in the seconds of the attempt.
    const std::string rest = errors[0].substr(moved_at + left.size());
    const auto digits = rest.find_first_not_of("0123456789");
    ASSERT_NE(digits, std::string::npos) << rest;
    EXPECT_GT(digits, 0u) << rest;
    EXPECT_EQ(rest.substr(digits), " failed: " + std::string(kFolderInTheWay));
    EXPECT_THAT(errors[1], ::testing::StartsWith("[Config] Failed to save migrated settings: "));
    EXPECT_THAT(errors[1], ::testing::EndsWith(kFolderInTheWay));
}

#ifndef _WIN32
// The full disk is a file size limit, which Windows lacks (see FileSizeLimit).
// Restoring writes the backup's copy first and moves the unreadable file
// aside only then: on a full disk nothing moves, and the next load repairs.
TEST_F(SettingsTest, ARestoreThatCannotBeWrittenMovesNothing) {
    write_file(file("config.json"), "{broken");
    const json backup = {{"gui", {{"language", "zh-TW"}, {"pad", std::string(5000, 'p')}}}};
    write_file(file("config.json.bak"), backup.dump());
    host::log::Capture capture;
    {
        FileSizeLimit full_disk(1000);
        json expected = backup;
        EXPECT_EQ(updater::load_or_migrate_config(kDir), expected);
    }
    EXPECT_EQ(read_file(file("config.json")), "{broken");
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"config.json", "config.json.bak"}));
    ASSERT_EQ(messages(capture, Level::Error).size(), 1u);
    EXPECT_THAT(messages(capture, Level::Error)[0], ::testing::HasSubstr("left in place"));
    EXPECT_THAT(messages(capture, Level::Error)[0], ::testing::EndsWith("File too large (os error 27)"));

    json expected = backup;
    expected["schemaVersion"] = 1;
    EXPECT_EQ(updater::load_or_migrate_config(kDir), expected);
    EXPECT_EQ(updater::read_json_file(at("config.json")).value, expected);
    EXPECT_EQ(read_file(quarantine_in(dir()).first), "{broken");
}
#endif

// A restore or save killed between its renames leaves no config.json: the
// backup then stands in, instead of an empty object that the next save
// would write over every setting.
TEST_F(SettingsTest, AMissingFileWithAGoodBackupUsesTheBackup) {
    write_file(file("config.json.bak"), R"({"gui": {"language": "fr"}})");
    host::log::Capture capture;
    EXPECT_EQ(updater::load_or_migrate_config(kDir), (json{{"gui", {{"language", "fr"}}}}));
    EXPECT_THAT(messages(capture, Level::Warn),
                ::testing::ElementsAre("[Config] " + at("config.json") + " is missing; using its backup"));
    EXPECT_EQ(updater::load_gui_section(kDir), (json{{"language", "fr"}}));

    write_file(file("config.json.bak"), "[]");  // an unreadable backup counts as none
    EXPECT_EQ(updater::load_or_migrate_config(kDir), json::object());
}

// Nesting that a hostile network text may not reach is fine in the user's
// own file.
TEST_F(SettingsTest, ADeepButValidFileIsRead) {
    std::string deep = "{\"gui\": {\"language\": \"de\", \"nested\": ";
    for (int i = 0; i < 500; ++i) deep += "[";
    for (int i = 0; i < 500; ++i) deep += "]";
    deep += "}}";
    write_file(file("config.json"), deep);
    host::log::Capture capture;
    json settings = updater::load_or_migrate_config(kDir);
    EXPECT_EQ(settings["gui"]["language"], "de");
    EXPECT_TRUE(capture.events().empty());
    ASSERT_FALSE(updater::save_config(kDir, settings));
    EXPECT_EQ(updater::load_gui_section(kDir)["language"], "de");

    std::string deeper(5000, '[');
    deeper += std::string(5000, ']');
    write_file(file("deeper.json"), deeper);
    EXPECT_THAT(updater::read_json_file(at("deeper.json")).error,
                ::testing::StartsWith("recursion limit exceeded"));
}

TEST_F(SettingsTest, ALeadingBomIsReadNormally) {
    write_file(file("config.json"), "\xEF\xBB\xBF\xEF\xBB\xBF{\"gui\": {\"language\": \"es\"}}");
    host::log::Capture capture;
    EXPECT_EQ(updater::load_or_migrate_config(kDir), (json{{"gui", {{"language", "es"}}}}));
    EXPECT_TRUE(capture.events().empty());
}

// ---- Legacy files --------------------------------------------------------

struct LegacyCase {
    const char* name;
    std::optional<std::string> config;                       // config.json before
    std::vector<std::pair<std::string, std::string>> files;  // other files before
    json expected;                                           // the loaded object
    std::vector<std::string> info;                           // INFO lines
    std::vector<std::string> warn;                           // WARN lines
    std::vector<std::string> migrated;                       // ".migrated" copies made
};

class LegacyTable : public SettingsTest, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyTable, MergesPendingFiles) {
    const auto& c = GetParam();
    if (c.config)
        write_file(file("config.json"), *c.config);
    std::vector<std::string> markers_before;
    for (const auto& [name, content] : c.files) {
        write_file(file(name), content);
        if (name.ends_with(".migrated"))
            markers_before.push_back(name);
    }
    json settings;
    {
        host::log::Capture capture;
        settings = updater::load_or_migrate_config(kDir);
        EXPECT_EQ(settings, c.expected);
        EXPECT_EQ(messages(capture, Level::Info), c.info);
        // The table names the data folder "C:\\data"; on Windows it is the test's own.
        std::vector<std::string> warn = c.warn;
        for (auto& line : warn)
            if (const auto at_dir = line.find("C:\\data\\"); at_dir != std::string::npos)
                line.replace(at_dir, 7, kDir);
        EXPECT_EQ(messages(capture, Level::Warn), warn);
        EXPECT_TRUE(messages(capture, Level::Error).empty());
    }

    std::vector<std::string> made;
    for (const auto& name : names_in(dir())) {
        if (name.ends_with(".migrated") &&
            std::find(markers_before.begin(), markers_before.end(), name) == markers_before.end()) {
            made.push_back(name);
            // The copy holds the legacy file's bytes; the legacy file stays.
            const std::string legacy = name.substr(0, name.size() - 9);
            EXPECT_EQ(read_file(file(name)), read_file(file(legacy)));
        }
    }
    std::vector<std::string> expected_made = c.migrated;
    std::sort(expected_made.begin(), expected_made.end());
    EXPECT_EQ(made, expected_made);
    if (!made.empty() || c.expected.contains("schemaVersion")) {
        // It was saved: the file holds what the load returned.
        EXPECT_EQ(updater::read_json_file(at("config.json")).value, settings);
    }

    // A second load finds nothing pending.
    host::log::Capture again;
    EXPECT_EQ(updater::load_or_migrate_config(kDir), settings);
    EXPECT_TRUE(messages(again, Level::Info).empty());
    EXPECT_TRUE(messages(again, Level::Warn).empty());
}

const std::string kAll =
    "settings.json bot-config.json cli-settings.json update-config.json boot-config.json "
    "extensions_state.json "
    "extensionConfig.json";

INSTANTIATE_TEST_SUITE_P(
    Rows, LegacyTable,
    ::testing::Values(
        LegacyCase{
            "GuiFromSettings",
            R"({"relay": {"a": 1}})",
            {{"settings.json", R"({"language": "ja", "ipcPort": 5123})"}},
            {{"gui", {{"language", "ja"}, {"ipcPort", 5123}}}, {"relay", {{"a", 1}}}, {"schemaVersion", 1}},
            {"[Config] Migrating settings.json into config.json"},
            {},
            {"settings.json.migrated"}},
        LegacyCase{"ExistingSectionWins",
                   R"({"gui": {"language": "ko"}})",
                   {{"settings.json", R"({"language": "ja"})"}},
                   {{"gui", {{"language", "ko"}}}, {"schemaVersion", 1}},
                   {},
                   {},
                   {"settings.json.migrated"}},
        LegacyCase{"MarkedFileIsNeverRead",
                   std::nullopt,
                   {{"settings.json", "{ not json"}, {"settings.json.migrated", "x"}},
                   json::object(),
                   {},
                   {},
                   {}},
        LegacyCase{
            "AnyValueKind",
            std::nullopt,
            {{"cli-settings.json", "42"}, {"update-config.json", "[\"x\"]"}, {"boot-config.json", "null"}},
            {{"boot", nullptr}, {"cli", 42}, {"updates", {"x"}}, {"schemaVersion", 1}},
            {"[Config] Migrating cli-settings.json into config.json",
             "[Config] Migrating update-config.json into config.json",
             "[Config] Migrating boot-config.json into config.json"},
            {},
            {"cli-settings.json.migrated", "update-config.json.migrated", "boot-config.json.migrated"}},
        LegacyCase{"ExtensionsNotAnObject",
                   R"({"extensions": true})",
                   {{"extensions_state.json", R"(["ext-a", "ext-b"])"}},
                   {{"extensions", {{"enabled", {"ext-a", "ext-b"}}}}, {"schemaVersion", 1}},
                   {"[Config] Migrating extensions_state.json into config.json"},
                   {},
                   {"extensions_state.json.migrated"}},
        LegacyCase{
            "ExtensionsKeepWhatTheyHave",
            R"({"extensions": {"enabled": []}})",
            {{"extensions_state.json", R"(["x"])"}, {"extensionConfig.json", R"({"k": 1})"}},
            {{"extensions", {{"enabled", json::array()}, {"settings", {{"k", 1}}}}}, {"schemaVersion", 1}},
            {"[Config] Migrating extensionConfig.json into config.json"},
            {},
            {"extensions_state.json.migrated", "extensionConfig.json.migrated"}},
        LegacyCase{"UnreadableLegacyIsMarkedToo",
                   std::nullopt,
                   {{"bot-config.json", "{ nope"}},
                   {{"schemaVersion", 1}},
                   {},
                   {"[Config] Skipping unreadable legacy C:\\data\\bot-config.json"},
                   {"bot-config.json.migrated"}},
        LegacyCase{"AllSevenInOrder",
                   std::nullopt,
                   {{"extensionConfig.json", R"({"s": 1})"},
                    {"extensions_state.json", R"(["e"])"},
                    {"boot-config.json", R"({"b": 1})"},
                    {"update-config.json", R"({"u": 1})"},
                    {"cli-settings.json", R"({"c": 1})"},
                    {"bot-config.json", R"({"r": 1})"},
                    {"settings.json", "\xEF\xBB\xBF{\"language\": \"zh-TW\"}"}},
                   {{"gui", {{"language", "zh-TW"}}},
                    {"relay", {{"r", 1}}},
                    {"cli", {{"c", 1}}},
                    {"updates", {{"u", 1}}},
                    {"boot", {{"b", 1}}},
                    {"extensions", {{"enabled", {"e"}}, {"settings", {{"s", 1}}}}},
                    {"schemaVersion", 1}},
                   {"[Config] Migrating settings.json into config.json",
                    "[Config] Migrating bot-config.json into config.json",
                    "[Config] Migrating cli-settings.json into config.json",
                    "[Config] Migrating update-config.json into config.json",
                    "[Config] Migrating boot-config.json into config.json",
                    "[Config] Migrating extensions_state.json into config.json",
                    "[Config] Migrating extensionConfig.json into config.json"},
                   {},
                   {"settings.json.migrated", "bot-config.json.migrated", "cli-settings.json.migrated",
                    "update-config.json.migrated", "boot-config.json.migrated",
                    "extensions_state.json.migrated", "extensionConfig.json.migrated"}}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Wine cannot make links from a Windows program: this case keeps to Linux.
TEST_F(SettingsTest, LegacyNamesThatAreNotRegularFiles) {
    fs::create_directory(file("settings.json"));  // a folder: not a legacy file
    write_file(host_.drive_c() / "elsewhere.json", R"({"x": 1})");
    fs::create_symlink(host_.drive_c() / "elsewhere.json", file("cli-settings.json"));  // followed
    write_file(file("bot-config.json"), R"({"r": 1})");
    fs::create_symlink(host_.drive_c() / "gone",
                       file("bot-config.json.migrated"));  // dangling, still a marker

    host::log::Capture capture;
    EXPECT_EQ(updater::load_or_migrate_config(kDir), (json{{"cli", {{"x", 1}}}, {"schemaVersion", 1}}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file("cli-settings.json.migrated"))));
    EXPECT_FALSE(fs::exists(file("settings.json.migrated")));
    EXPECT_THAT(messages(capture, Level::Info),
                ::testing::ElementsAre("[Config] Migrating cli-settings.json into config.json"));
}
#endif

#ifndef _WIN32
// The full disk is a file size limit, which Windows lacks (see FileSizeLimit).
TEST_F(SettingsTest, AFailedMigrationSaveMarksNothingAndRetries) {
    write_file(file("settings.json"), R"({"language": "ru"})");
    host::log::Capture capture;
    {
        FileSizeLimit full_disk(10);  // every save fails
        EXPECT_EQ(updater::load_or_migrate_config(kDir),
                  (json{{"gui", {{"language", "ru"}}}, {"schemaVersion", 1}}));
    }
    EXPECT_THAT(
        messages(capture, Level::Error),
        ::testing::ElementsAre("[Config] Failed to save migrated settings: File too large (os error 27)"));
    EXPECT_FALSE(fs::exists(file("settings.json.migrated")));
    EXPECT_FALSE(fs::exists(file("config.json")));

    EXPECT_EQ(updater::load_or_migrate_config(kDir),
              (json{{"gui", {{"language", "ru"}}}, {"schemaVersion", 1}}));
    EXPECT_TRUE(fs::exists(file("settings.json.migrated")));
    EXPECT_EQ(messages(capture, Level::Info).size(), 2u);  // merged once per load
}
#endif

// ---- The gui section and the lock -----------------------------------------

TEST_F(SettingsTest, GuiSectionIsReturnedWhateverItsKind) {
    EXPECT_EQ(updater::load_gui_section(kDir), nullptr);
    write_file(file("config.json"), R"({"gui": 42, "relay": {}})");
    EXPECT_EQ(updater::load_gui_section(kDir), json(42));
    EXPECT_EQ(read_file(file("config.json")), R"({"gui": 42, "relay": {}})");  // nothing written back
    write_file(file("config.json"), R"({"gui": {"language": "ko", "ipcPort": 4100}})");
    EXPECT_EQ(updater::load_gui_section(kDir), (json{{"language", "ko"}, {"ipcPort", 4100}}));
}

// The language save's pattern (lock, load, change, save) from many threads
// at once, with readers of the gui section in between: no update is lost and
// no reader sees a damaged file.
TEST_F(SettingsTest, ConfigLockSerialisesLoadsAndSaves) {
    host::log::Capture capture;
    constexpr int kThreads = 8;
    constexpr int kRounds = 15;
    std::vector<std::thread> threads;
    std::atomic<int> bad_reads{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                {
                    std::lock_guard lock(updater::config_lock());
                    json settings = updater::load_or_migrate_config(kDir);
                    json& gui = settings["gui"];
                    if (!gui.is_object())
                        gui = json::object();
                    gui["counter"] = gui.value("counter", 0) + 1;
                    gui["language"] = t % 2 ? "ko" : "en";
                    ASSERT_FALSE(updater::save_config(kDir, settings));
                }
                const json gui = updater::load_gui_section(kDir);
                if (!gui.is_object() || !gui.contains("counter"))
                    ++bad_reads;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(bad_reads, 0);
    EXPECT_EQ(updater::load_gui_section(kDir).value("counter", 0), kThreads * kRounds);
    EXPECT_TRUE(messages(capture, Level::Error).empty());
}

// ---- Crash safety --------------------------------------------------------

struct CrashCounts {
    int killed_mid_run = 0;
    int mid_write = 0;   // a temporary file was left: killed before its rename
    int unreported = 0;  // the file is one save ahead of the last report
};

// `rounds` times: a saver child in `data_dir`, killed at a random moment,
// then the file checked.
void kill_savers(const std::string& data_dir, const fs::path& native_dir, unsigned seed, int rounds,
                 CrashCounts& counts) {
    const auto saver = fixtures::test_program("settings_saver");
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause_us(0, 4000);
    std::uint64_t last = 0;  // the content on disk before this round: 0 = none
    for (int round = 0; round < rounds; ++round) {
        fixtures::ChildProcess child(saver, {data_dir, std::to_string(last + 1)});
        // Let it get going, then kill it somewhere inside its loop.
        auto first = child.read_line();
        ASSERT_TRUE(first) << "the saver stopped on its own";
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        child.kill(SIGKILL);
        std::uint64_t reported = std::stoull(first->substr(6));
        while (auto line = child.read_line()) reported = std::stoull(line->substr(6));
        ASSERT_EQ(child.wait(), -SIGKILL);
        ++counts.killed_mid_run;
        for (const auto& entry : std::filesystem::directory_iterator(native_dir)) {
            if (entry.path().extension() == ".tmp") {
                ++counts.mid_write;
                break;
            }
        }

        const json settings = updater::load_or_migrate_config(data_dir);
        ASSERT_TRUE(settings.contains("gui")) << "round " << round << ": " << settings.dump().substr(0, 200);
        const std::uint64_t n = settings["gui"]["counter"].get<std::uint64_t>();
        ASSERT_TRUE(n == reported || n == reported + 1)
            << "round " << round << ": " << n << " after " << reported;
        json expected = settings_saver_content(n);
        expected["schemaVersion"] = 1;
        ASSERT_EQ(settings, expected) << "round " << round;
        if (n == reported + 1)
            ++counts.unreported;
        last = n;
    }
}

// A child saves in a loop and is killed at random moments. After every kill
// the file holds the last reported save or the one after it (done but not yet
// reported), never an empty or partial object. 200 kills, by a few savers at
// once, each in a folder of its own, so that the run holds on a busy machine.
TEST(SettingsCrash, AKilledSaverLeavesTheLastOrPreviousContent) {
    fixtures::TempHost host;  // the children inherit the prefix
    constexpr int kSavers = 4;
    constexpr int kKillsEach = 50;
    host::log::Capture capture;  // a load that had to repair something logs
    std::vector<CrashCounts> counts(kSavers);
    std::vector<std::thread> savers;
    for (int i = 0; i < kSavers; ++i) {
        savers.emplace_back([&, i] {
            const std::string folder = fmt::format("crash{}", i);
            kill_savers(host.path(folder), host.drive_c() / folder, 20261217 + i, kKillsEach, counts[i]);
        });
    }
    for (auto& t : savers) t.join();
    EXPECT_TRUE(capture.events().empty()) << capture.events().front().message;

    CrashCounts all;
    for (const auto& c : counts) {
        all.killed_mid_run += c.killed_mid_run;
        all.mid_write += c.mid_write;
        all.unreported += c.unreported;
    }
    EXPECT_EQ(all.killed_mid_run, kSavers * kKillsEach);
    RecordProperty("kills", all.killed_mid_run);
    RecordProperty("mid_write", all.mid_write);
    std::printf("kills: %d, killed with a temporary file left: %d, file one save ahead of the report: %d\n",
                all.killed_mid_run, all.mid_write, all.unreported);
}

}  // namespace

/*
 * Runs the whole uninstall, through both the window and the console entry point, against a
 * temporary host and checks what is left on disk, in the registry and in the log. Two decisions
 * steer each run: whether the install folder is this user's to remove, and whether another install
 * still needs the shared data and modules. The fixture replaces process stopping, pauses and
 * self-deletion with recorders, and the progress events show which way each decision went.
 * Registry entries therefore have to be set up before the run they should influence. The last test
 * covers the start_uninstall command, which runs one background task at a time.
 */
#include "installer/uninstall/uninstall.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "command_harness.hpp"
#include "fixtures/files.hpp"
#include "fixtures/ready.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/lnk_file.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/native.hpp"
#include "host/scoped_var.hpp"
#include "installer/install/install_folder.hpp"
#include "shell/fake_app.hpp"
#include "uninstall_support.hpp"
#include "updater/uninstall_entries.hpp"

namespace {

namespace nfs = std::filesystem;
using host::log::Level;
using uninstall_test::register_install;
using uninstall_test::touch;

// The two possible completion messages. Which one appears depends on whether another install
// remains, not on whether the user chose to keep settings.
const std::string kSole = "Tovrane has been completely removed.";
const std::string kShared =
    "This Tovrane install was removed. Your settings and servers were kept because another Tovrane install "
    "still "
    "uses them.";

// The uninstall against a fresh prefix, with recorders for what would stop
// processes, pause or delete the test program itself.
class Uninstall : public ::testing::Test {
  protected:
    // Builds the callbacks in the order in which UninstallEnv declares its members. The folder is
    // copied into its callback, but the recorders write through this fixture, so the result must
    // not outlive the test.
    installer::UninstallEnv env(std::optional<std::string> install_dir) {
        return installer::UninstallEnv{
            [install_dir] { return install_dir; },
            [this](std::string_view dir) { stopped.emplace_back(dir); },
            [this](std::chrono::milliseconds d) { waited.push_back(d.count()); },
            [this](const std::optional<std::string>& dir) { self_deleted.push_back(dir); },
        };
    }
    // Reduces the events to step and percentage, so that a test can compare the full sequence. The
    // static form exists for tests that make a second run with a FakeApp of its own.
    std::vector<std::pair<std::string, int>> steps() const { return steps_of(app); }
    static std::vector<std::pair<std::string, int>> steps_of(const shell::testing::FakeApp& fake) {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& e : fake.events()) {
            EXPECT_EQ(e.name, "uninstall:progress");
            auto j = nlohmann::json::parse(e.payload);
            out.emplace_back(j["step"].get<std::string>(), j["percent"].get<int>());
        }
        return out;
    }
    // Needs at least one recorded event, so call it only after a run.
    std::string last_message() const {
        return nlohmann::json::parse(app.events().back().payload)["message"].get<std::string>();
    }
    nfs::path native(const std::string& windows) const { return host::to_native(windows); }
    // Lays out two program files and a subfolder, so that removal has to go below the top level.
    // It does not register the folder: without a record for it the uninstall leaves it in place.
    void make_install(const std::string& dir) {
        touch(native(dir + "\\tovrane-core.exe"));
        touch(native(dir + "\\tovrane-gui.exe"));
        touch(native(dir + "\\locales\\en.json"));
    }
    // Creates one sample each of settings, modules and instances in the default data folder. Tests
    // that run twice call it again, because a sole uninstall deletes all of it.
    void make_data() {
        touch(native(data + "\\config.json"), "{}");
        touch(native(data + "\\modules\\bravo\\module.json"));
        touch(native(data + "\\instances\\one\\world.dat"));
    }

    fixtures::TempHost host;
    host::log::Capture log;
    shell::testing::FakeApp app;
    // The recorders keep adding up across all runs in one test, so a second run's entries follow
    // those of the first.
    std::vector<std::string> stopped;
    std::vector<long> waited;
    std::vector<std::optional<std::string>> self_deleted;
    // Members are initialised in the order they are declared, so APPDATA is read after host has
    // been constructed. Moving this above host would read the variable too early.
    const std::string data = host::env::get("APPDATA").value() + "\\tovrane";
};

using Steps = std::vector<std::pair<std::string, int>>;
// A run reports the same ten steps at the same percentages whatever it decides. Only the names of
// the data step and the modules step vary, and they show whether data was removed, kept on request
// or kept for another install.
Steps steps_with(std::string data_step, std::string modules_step) {
    return {{"detect", 5}, {"stop", 10},       {"shortcuts", 20}, {"files", 35},       {data_step, 55},
            {"temp", 70},  {modules_step, 80}, {"registry", 90},  {"self-delete", 95}, {"complete", 100}};
}

TEST_F(Uninstall, SoleInstallWithKeepOffRemovesEverything) {
    make_install("C:\\Tovrane");
    make_data();
    register_install("Tovrane", "C:\\Tovrane");
    touch(native(host::env::get("TEMP").value() + "\\tovrane-installer\\core.zip"));
    installer::run_uninstall(app, false, env("C:\\Tovrane"));
    EXPECT_EQ(steps(), steps_with("data", "modules"));
    EXPECT_EQ(last_message(), kSole);
    EXPECT_FALSE(nfs::exists(native("C:\\Tovrane")));
    EXPECT_FALSE(nfs::exists(native(data)));
    EXPECT_FALSE(nfs::exists(native(host::env::get("TEMP").value() + "\\tovrane-installer")));
    EXPECT_TRUE(updater::list_uninstall_entries().empty());
    EXPECT_EQ(stopped, std::vector<std::string>{"C:\\Tovrane"});
    // The single pause of 500 ms is recorded and not slept, so the test stays quick.
    EXPECT_EQ(waited, std::vector<long>{500});
    // The folder is handed to self-deletion even though the run has already removed it. Tests
    // where the folder must stay expect an empty value here.
    EXPECT_EQ(self_deleted, std::vector<std::optional<std::string>>{"C:\\Tovrane"});
    EXPECT_TRUE(log.contains(Level::Info, "[Uninstall] Install location: C:\\Tovrane"));
    EXPECT_TRUE(log.contains(Level::Info, "[Uninstall] Removed install dir: C:\\Tovrane"));
    EXPECT_TRUE(log.contains(Level::Info, "[Uninstall] Complete"));

    // Every event but the last is running; the last is complete.
    const auto events = app.events();
    // The exact text is compared, so field order and the explicit null for error are part of what
    // is pinned. Index 1 is the "stop" step, which follows "detect".
    EXPECT_EQ(
        events[1].payload,
        R"({"step":"stop","message":"Stopping tovrane processes...","percent":10,"complete":false,"error":null})");
    EXPECT_EQ(
        events.back().payload,
        R"({"step":"complete","message":"Tovrane has been completely removed.","percent":100,"complete":true,"error":null})");
}

// A folder another account owns is not the one this install made, even at
// the path the install was at: that account may have put it there with its
// own files. It is left whole, and the cleanup script does not get it. As
// root, with nobody as the other account.
TEST_F(Uninstall, AFolderAnotherAccountOwnsIsNotRemoved) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another account (nobody) needs root to make";
    make_install("C:\\Tovrane");
    touch(native("C:\\Tovrane\\Photos\\wedding.jpg"), "photo");
    // The folder is registered like any normal install, so ownership is the one thing left that
    // can stop the removal.
    register_install("Tovrane", "C:\\Tovrane");
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    ::lchown(native("C:\\Tovrane").c_str(), nobody, -1);
    // Changes the links themselves and not their targets; the group argument of -1 leaves the
    // group as it is.
    for (const auto& entry : nfs::recursive_directory_iterator(native("C:\\Tovrane")))
        ::lchown(entry.path().c_str(), nobody, -1);
    installer::run_uninstall(app, false, env("C:\\Tovrane"));
    EXPECT_TRUE(nfs::exists(native("C:\\Tovrane\\Photos\\wedding.jpg")));
    EXPECT_TRUE(nfs::exists(native("C:\\Tovrane\\tovrane-core.exe")));
    // One call is recorded with no folder: self-deletion is still asked for, but the script is
    // given nothing to remove.
    EXPECT_EQ(self_deleted, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_TRUE(log.contains(Level::Warn,
                             "[Uninstall] Refusing to remove C:\\Tovrane: it belongs to another account"));
}

TEST_F(Uninstall, AnotherRegisteredInstallKeepsDataAndModules) {
    make_install("C:\\Tovrane");
    make_data();
    // The entry has a trailing backslash and the run below uses lower case and a forward slash.
    // Both must be taken for the same folder, or the uninstall would fail to recognise its own
    // entry.
    register_install("Tovrane", "C:\\Tovrane\\");
    register_install("Tovrane-0a1b2c3d", "D:\\Tovrane");
    installer::run_uninstall(app, false, env("c:/tovrane"));
    EXPECT_EQ(steps(), steps_with("data-shared", "modules-keep"));
    EXPECT_EQ(last_message(), kShared);
    EXPECT_TRUE(nfs::exists(native(data + "\\modules\\bravo\\module.json")));
    EXPECT_TRUE(nfs::exists(native(data + "\\config.json")));
    // Only the entry of the folder being uninstalled goes. The size is asserted first because the
    // next line indexes the list.
    ASSERT_EQ(updater::list_uninstall_entries().size(), 1u);
    EXPECT_EQ(updater::list_uninstall_entries()[0].key_name, "Tovrane-0a1b2c3d");
}

// With no folder to compare, a registered entry cannot be recognised as this install's own, so any
// entry counts as another install and keeps the data.
TEST_F(Uninstall, WithoutAnInstallFolderOnlyAnEmptyRegistryMeansSole) {
    make_data();
    installer::run_uninstall(app, false, env(std::nullopt));
    EXPECT_EQ(steps(), steps_with("data", "modules"));
    EXPECT_FALSE(nfs::exists(native(data)));
    // The "stop" step is still reported, but without a folder the callback that stops processes is
    // not called.
    EXPECT_TRUE(stopped.empty());
    EXPECT_EQ(self_deleted, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_TRUE(log.contains(Level::Warn,
                             "[Uninstall] Not running from an install folder; install files are left alone"));

    // A new FakeApp keeps the first run's events out of the second comparison, and the data has to
    // be made again because the first run deleted it.
    shell::testing::FakeApp second;
    make_data();
    register_install("Tovrane", "C:\\Tovrane");
    installer::run_uninstall(second, false, env(std::nullopt));
    EXPECT_EQ(steps_of(second), steps_with("data-shared", "modules-keep"));
    EXPECT_TRUE(nfs::exists(native(data + "\\config.json")));
    EXPECT_EQ(updater::list_uninstall_entries().size(), 1u);  // no folder: no registry work
}

TEST_F(Uninstall, KeepSettingsKeepsTheTenNamesOnly) {
    make_install("C:\\Tovrane");
    register_install("Tovrane", "C:\\Tovrane");
    touch(native(data + "\\config.json"));
    // The kept names are matched with their exact case. On a case-sensitive file system this is a
    // second file, and it is removed while config.json stays.
    touch(native(data) / "Config.json");  // another file beside config.json here
    touch(native(data + "\\settings.json.old"));
    touch(native(data + "\\instances\\one\\world.dat"));
    touch(native(data + "\\modules\\m\\x"));
    touch(native(data + "\\extensions\\e\\x"));
    touch(native(data + "\\logs\\today.log"));
    touch(host.drive_c() / "Mods" / "m.txt");
    // Puts the modules folder outside the data folder. With settings kept, this outside folder
    // survives, while the modules folder inside the data folder is removed like any other name not
    // on the list.
    host::env::ScopedVar modules("TOVRANE_MODULES_PATH", "C:\\Mods");
    installer::run_uninstall(app, true, env("C:\\Tovrane"));
    EXPECT_EQ(steps(), steps_with("data-keep", "modules-keep"));
    EXPECT_EQ(last_message(), kSole);
    std::vector<std::string> left;
    for (const auto& e : nfs::directory_iterator(native(data))) left.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"config.json", "instances"}));
    EXPECT_TRUE(nfs::exists(native(data + "\\instances\\one\\world.dat")));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Mods" / "m.txt"));
    EXPECT_TRUE(log.contains(Level::Info, "[Uninstall] Keeping: " + data + "\\instances"));
    EXPECT_TRUE(log.contains(Level::Info, "[Uninstall] Removing dir: " + data + "\\logs"));
    EXPECT_TRUE(log.contains(Level::Info, "[Uninstall] Removing file: " + data + "\\Config.json"));
}

// The steps say "keeping" and the completion "completely removed": the log
// says what actually stayed.
TEST_F(Uninstall, AKeepSettingsUninstallLogsWhatItKept) {
    make_install("C:\\Tovrane");
    register_install("Tovrane", "C:\\Tovrane");
    touch(native(data + "\\config.json"), "{}");
    touch(native(data + "\\instances\\one\\world.dat"));
    touch(native(data + "\\modules\\m\\x"));
    installer::run_uninstall(app, true, env("C:\\Tovrane"));
    EXPECT_TRUE(log.contains(Level::Info, "[Uninstall] Removing dir: " + data + "\\modules"));
    // Takes the last matching line and checks it for each path separately, so the test does not
    // depend on how the line lists them.
    std::optional<std::string> kept;
    for (const auto& e : log.events()) {
        if (e.level == Level::Info && e.message.starts_with("[Uninstall] Kept settings and servers: "))
            kept = e.message;
    }
    // Must stop the test when nothing was found, since the lines below read through the optional.
    ASSERT_TRUE(kept) << "no line says what was kept";
    EXPECT_NE(kept->find(data + "\\config.json"), std::string::npos) << *kept;
    EXPECT_NE(kept->find(data + "\\instances"), std::string::npos) << *kept;
    EXPECT_EQ(last_message(), kSole);

    // Nothing there to keep: the log says so instead of naming nothing.
    nfs::remove_all(native(data));
    // Leaves only something that is not kept, so the data folder exists but holds neither settings
    // nor servers.
    touch(native(data + "\\modules\\m\\x"));
    shell::testing::FakeApp again;
    installer::run_uninstall(again, true, env(std::nullopt));
    EXPECT_TRUE(log.contains(Level::Info,
                             "[Uninstall] Kept no settings files or servers: none were found in " + data));
}

TEST_F(Uninstall, KeptDataInsideTheInstallFolderSurvives) {
    make_install("C:\\Tovrane");
    register_install("Tovrane", "C:\\Tovrane");
    // Moves the data folder inside the install folder, which sets the two rules against each
    // other: remove the install, but keep the settings. The fixture's own data path plays no part
    // here.
    host::env::ScopedVar data_var("TOVRANE_DATA_DIR", "C:\\Tovrane\\data");
    touch(native("C:\\Tovrane\\data\\config.json"), "{\"gui\":{}}");
    touch(native("C:\\Tovrane\\data\\instances\\one\\world.dat"));
    touch(native("C:\\Tovrane\\data\\logs\\x.log"));
    installer::run_uninstall(app, true, env("C:\\Tovrane"));
    EXPECT_EQ(steps(), steps_with("data-keep", "modules-keep"));
    EXPECT_TRUE(nfs::exists(native("C:\\Tovrane\\data\\config.json")));
    EXPECT_TRUE(nfs::exists(native("C:\\Tovrane\\data\\instances\\one\\world.dat")));
    // Both rules apply at once: within the data folder only the kept names survive, and around it
    // the program files and locales are removed.
    EXPECT_FALSE(nfs::exists(native("C:\\Tovrane\\data\\logs")));
    EXPECT_FALSE(nfs::exists(native("C:\\Tovrane\\tovrane-core.exe")));
    EXPECT_FALSE(nfs::exists(native("C:\\Tovrane\\locales")));
    // The cleanup script must not remove the folder recursively afterwards.
    EXPECT_EQ(self_deleted, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(Uninstall, AnUnreadableRegistryKeepsUserData) {
    make_install("C:\\Tovrane");
    make_data();
    register_install("Tovrane", "C:\\Tovrane");
    // Damages the stored registry after the entry was written, so the entry was valid but can no
    // longer be read.
    std::ofstream(host.root() / "user-registry.json") << "{ damaged";
    installer::run_uninstall(app, false, env("C:\\Tovrane"));
    // An unreadable registry is treated like one that lists another install: not knowing is no
    // reason to delete data that may be in use.
    EXPECT_EQ(steps(), steps_with("data-shared", "modules-keep"));
    EXPECT_TRUE(nfs::exists(native(data + "\\config.json")));
    // Nor can it say that the folder is ours: it stays.
    EXPECT_TRUE(nfs::exists(native("C:\\Tovrane\\tovrane-core.exe")));
    bool warned = false;
    // Only the start of the message is matched, because the text in the parentheses depends on the
    // read error.
    for (const auto& e : log.events())
        warned |= e.level == Level::Warn &&
                  e.message.starts_with("[Uninstall] The registered installs cannot be read (");
    EXPECT_TRUE(warned);
}

// The uninstall finds its folder by the programs' names in it, which anyone
// who may create a file there can plant. A folder no record of this user's
// names is left whole, with one warning (and a console line), and the rest of
// the uninstall runs; an unfinished install of ours (its token) or a
// registered one is removed.
TEST_F(Uninstall, AFolderWithoutThisUsersRecordIsLeftWhole) {
    // A folder with personal files and an empty file that merely bears the program's name. The
    // data and temp files are made anew each time, so that the later steps have something to work
    // on.
    const auto shared = [this] {
        touch(native("C:\\Shared\\Photos\\wedding.jpg"), "photo");
        touch(native("C:\\Shared\\thesis.docx"), "thesis");
        touch(native("C:\\Shared\\tovrane-core.exe"), "");
        make_data();
        touch(native(host::env::get("TEMP").value() + "\\tovrane-installer\\core.zip"));
    };
    // Compares contents and not just existence, so a file that was emptied or replaced also counts
    // as lost.
    const auto kept = [this] {
        return fixtures::read_file(native("C:\\Shared\\Photos\\wedding.jpg")) == "photo" &&
               fixtures::read_file(native("C:\\Shared\\thesis.docx")) == "thesis";
    };
    // Another folder's entry does not name this one.
    register_install("Tovrane-0000aaaa", "C:\\Tovrane");
    shared();
    installer::run_uninstall(app, false, env("C:\\Shared"));
    EXPECT_EQ(steps(), steps_with("data-shared", "modules-keep"));
    EXPECT_TRUE(kept());
    EXPECT_TRUE(nfs::exists(native("C:\\Shared\\tovrane-core.exe")));
    // Processes of the folder are still stopped; the missing record only prevents the removal of
    // files.
    EXPECT_EQ(stopped, std::vector<std::string>{"C:\\Shared"});
    EXPECT_EQ(self_deleted, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_TRUE(log.contains(
        Level::Warn,
        "[Uninstall] Not removing C:\\Shared: no install of Tovrane is recorded for this folder"));
    EXPECT_FALSE(log.contains(Level::Info, "[Uninstall] Removed install dir: C:\\Shared"));
    EXPECT_FALSE(nfs::exists(native(host::env::get("TEMP").value() + "\\tovrane-installer")));
    EXPECT_EQ(updater::list_uninstall_entries().size(), 1u);

    // The console uninstall, the sole install: user data and modules go, the
    // folder stays.
    host::registry::delete_tree(host::registry::kCurrentUser, updater::kUninstallKey);
    shared();
    std::FILE* out = std::tmpfile();
    installer::run_silent_uninstall(out, env("C:\\Shared"));
    std::rewind(out);
    std::string text(4096, '\0');
    // One read is enough because the expected output is far shorter than 4096 bytes.
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    EXPECT_EQ(text,
              "Tovrane Uninstaller (silent mode)\n"
              "  Stopping processes...\n"
              "  Removing shortcuts...\n"
              "  Keeping install directory: C:\\Shared (no install of Tovrane is recorded for it)\n"
              "  Removing user data and runtime environments...\n"
              "  Cleaning temp files...\n"
              "  Cleaning modules...\n"
              "  Removing registry entries...\n"
              "  Scheduling self-deletion...\n"
              "[OK] Tovrane has been completely removed.\n");
    EXPECT_TRUE(kept());
    EXPECT_FALSE(nfs::exists(native(data)));
    EXPECT_EQ(self_deleted, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));

    // This user's unfinished install there is ours.
    installer::mark_install_unfinished("C:\\Shared");
    shell::testing::FakeApp unfinished;
    installer::run_uninstall(unfinished, false, env("C:\\Shared"));
    EXPECT_FALSE(nfs::exists(native("C:\\Shared")));
    EXPECT_EQ(self_deleted.back(), "C:\\Shared");
}

TEST_F(Uninstall, ConsoleLinesForASoleAndASharedInstall) {
    // Captures the console output in a temporary file. It has to be rewound before reading, as the
    // position is at the end after writing.
    const auto run = [this](std::optional<std::string> dir) {
        std::FILE* out = std::tmpfile();
        installer::run_silent_uninstall(out, env(std::move(dir)));
        std::rewind(out);
        std::string text;
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
        std::fclose(out);
        return text;
    };
    make_install("C:\\Tovrane");
    make_data();
    register_install("Tovrane", "C:\\Tovrane");
    register_install("Tovrane-00000001", "C:\\Other");
    // With another install registered there is no line about cleaning modules, and the data line
    // says "Keeping".
    EXPECT_EQ(run("C:\\Tovrane"),
              "Tovrane Uninstaller (silent mode)\n"
              "  Stopping processes...\n"
              "  Removing shortcuts...\n"
              "  Removing install directory: C:\\Tovrane\n"
              "  Keeping user data: another Tovrane install still uses it\n"
              "  Cleaning temp files...\n"
              "  Removing registry entries...\n"
              "  Scheduling self-deletion...\n"
              "[OK] This install was removed; settings and servers were kept for the other install.\n");
    EXPECT_TRUE(nfs::exists(native(data + "\\config.json")));
    EXPECT_FALSE(nfs::exists(native("C:\\Tovrane")));

    // Without a folder the line about the install directory is missing altogether. The first run
    // removed only its own entry, so C:\Other still makes this a shared uninstall.
    EXPECT_EQ(run(std::nullopt),
              "Tovrane Uninstaller (silent mode)\n"
              "  Stopping processes...\n"
              "  Removing shortcuts...\n"
              "  Keeping user data: another Tovrane install still uses it\n"
              "  Cleaning temp files...\n"
              "  Removing registry entries...\n"
              "  Scheduling self-deletion...\n"
              "[OK] This install was removed; settings and servers were kept for the other install.\n");
    // With the last entry gone, the same call without a folder becomes a sole uninstall: data is
    // removed and the modules line appears.
    host::registry::delete_tree(host::registry::kCurrentUser, updater::kUninstallKey);
    EXPECT_EQ(run(std::nullopt),
              "Tovrane Uninstaller (silent mode)\n"
              "  Stopping processes...\n"
              "  Removing shortcuts...\n"
              "  Removing user data and runtime environments...\n"
              "  Cleaning temp files...\n"
              "  Cleaning modules...\n"
              "  Removing registry entries...\n"
              "  Scheduling self-deletion...\n"
              "[OK] Tovrane has been completely removed.\n");
    EXPECT_FALSE(nfs::exists(native(data)));
}

TEST(StartUninstall, StartsOneTaskAtATimeAndAnswersNull) {
    test_support::CommandHarness harness({.uninstall = true});
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> started;
    bool release = false;
    harness.set_uninstall_task([&](shell::AppHandle&, bool keep) {
        std::unique_lock lock(mutex);
        started.push_back(keep);
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    // The answer arrives while the task is still blocked, so the command does not wait for the
    // uninstall to end.
    EXPECT_EQ(harness.call("start_uninstall", shell::Json{{"keepSettings", true}}), test_support::ok("null"));
    {
        std::unique_lock lock(mutex);
        // The task runs on another thread, so the test waits until it has really started before it
        // tries a second start.
        ASSERT_TRUE(changed.wait_for(lock, fixtures::kReadyTimeout, [&] { return started.size() == 1; }));
    }
    // Capturing starts only now, so the warning checked below must come from the second call. That
    // call still answers null, so its caller sees no error.
    host::log::Capture log;
    EXPECT_EQ(harness.call("start_uninstall", shell::Json::object()), test_support::ok("null"));
    EXPECT_TRUE(log.contains(Level::Warn,
                             "[Uninstall] An install or uninstall is already running; not starting another"));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(started, std::vector<bool>{true});
        // Stays true from here on, so the task started later runs straight through.
        release = true;
        changed.notify_all();
    }
    // Once the task has ended, the slot is free again; null means false.
    for (int i = 0; i < 100 && harness.context->background->busy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(harness.call("start_uninstall", shell::Json{{"keepSettings", nullptr}}),
              test_support::ok("null"));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, fixtures::kReadyTimeout, [&] { return started.size() == 2; }));
    // Exactly two runs: the call refused earlier was dropped, not queued for later.
    EXPECT_EQ(started, (std::vector<bool>{true, false}));
    // A value that is neither a boolean nor null makes the command fail instead of being read as
    // true or false.
    EXPECT_EQ(harness.call("start_uninstall", shell::Json{{"keepSettings", "yes"}}).ok, false);
}

}  // namespace

// The install task end to end in process: a release built and signed by the
// test, served by the local HTTPS release server, installed into a fresh
// emulated host; the events the wizard would see are compared step by step.
#include "installer/install/install_task.hpp"
#include "fixtures/ready.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "fixtures/child_process.hpp"
#include "fixtures/files.hpp"
#include "fixtures/release_builder.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/lnk_file.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/native.hpp"
#include "host/scoped_var.hpp"
#include "host/winpath.hpp"
#include "installer/commands/commands.hpp"
#include "installer/commands/release_commands.hpp"
#include "installer/install/install_lock.hpp"
#include "installer/model/logging.hpp"
#include "installer/model/version.hpp"
#include "installer/suite/self_delete.hpp"
#include "shell/fake_app.hpp"
#include "updater/data_dir.hpp"
#include "updater/uninstall_entries.hpp"

namespace {

namespace nfs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::ZipItem;
using installer::InstallSnapshot;
using nlohmann::json;
using shell::testing::FakeApp;

constexpr const char* kInstallDir = "C:\\Games\\Tovrane";

// One event as the table writes it: step and percent, plus the message for
// the steps whose message carries a name.
struct Step {
    std::string step;
    int percent;
    std::string message;
    friend bool operator==(const Step&, const Step&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Step& s) {
        return os << s.step << " " << s.percent << (s.message.empty() ? "" : " ") << s.message;
    }
};

// The events in order, download byte reports left out (their number depends
// on timing). Messages are kept only where they name something.
std::vector<Step> steps_of(const FakeApp& app) {
    std::vector<Step> out;
    for (const auto& e : app.events()) {
        EXPECT_EQ(e.name, "install:progress");
        const json p = json::parse(e.payload);
        if (p.contains("download_received"))
            continue;
        const std::string step = p["step"];
        const std::string message = p["message"];
        const bool named = step == "download" || step == "extract" ||
                           message.starts_with("Installing module") ||
                           message.starts_with("Installing extension");
        out.push_back({step, p["percent"].get<int>(), named ? message : ""});
    }
    return out;
}

json last_event(const FakeApp& app) {
    return json::parse(app.events().back().payload);
}

std::vector<Step> core_steps(std::vector<std::string> keys, std::vector<int> percents) {
    std::vector<Step> out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out.push_back({"download", percents[i], "Downloading " + keys[i] + "..."});
        out.push_back({"extract", percents[i] + 3, "Extracting " + keys[i] + "..."});
    }
    return out;
}

std::vector<Step> concat(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<Step> kStart = {{"prepare", 2, ""}, {"fetch", 7, ""}};
const std::vector<Step> kFromShared = {{"modules-shared", 46, ""}};
const std::vector<Step> kModules = {{"modules-download", 47, ""},
                                    {"modules-download", 49, "Installing module: alpha..."},
                                    {"extensions", 54, ""},
                                    {"extensions", 54, "Installing extension: lima-tools..."}};
const std::vector<Step> kTail = {{"runtime-python", 57, ""}, {"config", 86, ""},    {"config-lang", 89, ""},
                                 {"registry", 92, ""},       {"shortcuts", 96, ""}, {"manifest", 98, ""},
                                 {"complete", 100, ""}};

const std::string& python_archive() {
    static const std::string archive = fixtures::fake_python_archive();
    return archive;
}

class InstallTask : public ::testing::Test {
  protected:
    InstallTask() {
        host.trust_ca(server.ca_file());
        host.without_daemon();
        server.put_file("/assets/python.tar.gz", python_archive());
        python_url.emplace("TOVRANE_PYTHON_URL", server.url("/assets/python.tar.gz"));
        python_sha.emplace("TOVRANE_PYTHON_SHA256", fixtures::sha256_hex(python_archive()));

        options.release.base_url = server.origin();
        options.release.public_key = key.public_key_base64();
        options.release.extra_ca_pem = server.ca_pem();
        options.components.extra_ca_pem = server.ca_pem();
        options.components.stall_timeout = 10s;
        options.daemon_stop.max_passes = 2;
        options.daemon_stop.pause = 20ms;
        options.daemon_stop.request_timeout = 500ms;
        options.python.probe_timeout = fixtures::kReadyTimeout;

        // A small program stands for the running installer that the
        // registration copies into the install folder.
        fixtures::write_file(host::to_native("C:\\Downloads\\setup.exe"), "installer");
        options.uninstaller = "C:\\Downloads\\setup.exe";

        snapshot.install_path = kInstallDir;
        snapshot.language = "en";
    }

    void add_core(const std::vector<std::string>& keys) {
        for (const auto& k : keys) {
            const std::string exe = k == "gui" ? "tovrane-gui.exe" : "tovrane-" + k + ".bin";
            release.add(k, {ZipItem{.name = exe, .data = "content of " + k}});
        }
    }
    // Module alpha, which requires the extension lima-tools.
    void add_module() {
        release.add("module-alpha", {ZipItem{.name = "module.json", .data = "{}"}},
                    {.meta = json{{"display_name", "Alpha"}, {"requires_extensions", {"lima-tools"}}}});
        release.add("ext-lima-tools", {ZipItem{.name = "ext.py", .data = "pass\n"}});
        snapshot.selected_modules = {"alpha"};
        snapshot.available_modules = {
            {.id = "alpha", .name = "Alpha", .required_extensions = {"lima-tools"}}};
    }

    void run() {
        release.publish();
        installer::run_install(app, *state, snapshot, options);
    }

    // An install that fails half way: cli is in place when gui's archive is
    // cut short. Returns gui's archive, to be served whole again.
    nfs::path run_cut_short_after_cli() {
        add_core({"cli", "gui"});
        const nfs::path gui_archive = server.root() / "assets" / "gui-1.2.0.zip";
        fixtures::Reply cut;
        cut.file = gui_archive;
        cut.cut_after = 100;
        server.route("/assets/gui-1.2.0.zip", cut);
        run();
        return gui_archive;
    }
    // The retry of that install, with the archive whole: it completes.
    void run_again_served_whole(const nfs::path& gui_archive) {
        fixtures::Reply whole;
        whole.file = gui_archive;
        server.route("/assets/gui-1.2.0.zip", whole);
        FakeApp again;
        installer::run_install(again, *state, snapshot, options);
        EXPECT_EQ(last_event(again)["step"], "complete") << last_event(again)["message"];
    }

    bool exists(const std::string& windows_path) const { return host::fs::exists(windows_path); }
    std::string in_install(const std::string& name) const { return host::winpath::join(kInstallDir, name); }
    std::string in_data(const std::string& name) const {
        return host::winpath::join(updater::resolve_data_dir(), name);
    }

    fixtures::TempHost host;
    fixtures::ReleaseServer server;
    fixtures::ReleaseKey key;
    fixtures::ReleaseBuilder release{server, key, "1.2.0"};
    host::env::ScopedVar no_index{"PIP_NO_INDEX", "1"};
    std::optional<host::env::ScopedVar> python_url, python_sha;
    installer::InstallOptions options;
    InstallSnapshot snapshot;
    installer::StateHandle state = installer::make_state();
    FakeApp app;
};

TEST_F(InstallTask, FullReleaseWithAModuleAnExtensionAndPython) {
    add_core({"updater", "tovrane-core", "locales", "gui", "cli"});
    add_module();
    host::log::Capture log;
    run();

    EXPECT_EQ(steps_of(app),
              concat({kStart,
                      core_steps({"cli", "gui", "locales", "tovrane-core", "updater"}, {10, 17, 24, 31, 38}),
                      kFromShared, kModules, kTail}));
    const json done = last_event(app);
    EXPECT_EQ(done["message"], "8 components installed!");
    EXPECT_EQ(done["installed_components"], json({"cli", "gui", "locales", "tovrane-core", "updater",
                                                  "module:alpha", "extension:lima-tools", "runtime:python"}));
    EXPECT_EQ(done, json::parse(installer::progress_event_json(state->read()->progress)));
    // The extension event names its archive.
    for (const auto& e : app.events()) {
        if (e.payload.find("Installing extension") != std::string::npos) {
            EXPECT_EQ(json::parse(e.payload)["download_file"], "ext-lima-tools-1.2.0.zip");
        }
    }

    for (const char* f : {"tovrane-gui.exe", "tovrane-cli.bin", "tovrane-updater.bin", "locales"})
        EXPECT_TRUE(exists(in_install(f))) << f;
    EXPECT_TRUE(exists(in_data("modules\\alpha\\module.json")));
    EXPECT_TRUE(exists(in_data("extensions/lima_tools\\ext.py")));
    EXPECT_TRUE(exists(installer::venv_python_path(kInstallDir)));
    EXPECT_FALSE(exists(installer::work_dir()));
    const json record = json::parse(host::fs::read_file(in_data("installed-manifest.json")));
    EXPECT_EQ(record, json({{"cli", "1.2.0"},
                            {"gui", "1.2.0"},
                            {"locales", "1.2.0"},
                            {"tovrane-core", "1.2.0"},
                            {"updater", "1.2.0"}}));
    const json config = json::parse(host::fs::read_file(in_data("config.json")));
    EXPECT_EQ(config["gui"], json({{"ipcPort", 1}, {"language", "en"}}));
    // Each of the steps config and config-lang saves the language: the second
    // save's backup is the first one's file.
    EXPECT_EQ(host::fs::read_file(in_data("config.json.bak")), host::fs::read_file(in_data("config.json")));
    EXPECT_TRUE(log.contains(host::log::Level::Info,
                             "Python 환경 준비 완료: " + installer::venv_python_path(kInstallDir)));
    // Registered, with the installer's copy as uninstaller, and both shortcuts made.
    EXPECT_EQ(updater::list_uninstall_entries(),
              (std::vector<updater::UninstallEntry>{{"Tovrane", kInstallDir}}));
    EXPECT_EQ(host::fs::read_file(in_install("tovrane-installer.exe")), "installer");
    const std::string profile = *host::env::get("USERPROFILE");
    EXPECT_EQ(host::lnk::load(profile + "\\Desktop\\Tovrane.lnk").value_or(host::lnk::Shortcut{}).target_path,
              in_install("tovrane-gui.exe"));
    EXPECT_TRUE(exists(*host::env::get("APPDATA") +
                       "\\Microsoft\\Windows\\Start Menu\\Programs\\Tovrane\\Tovrane.lnk"));
}

// Smaller releases: which events arrive, and the completion message.
TEST_F(InstallTask, ThreeCoreComponentsAndNoModule) {
    add_core({"locales", "gui", "cli"});
    run();
    EXPECT_EQ(steps_of(app),
              concat({kStart, core_steps({"cli", "gui", "locales"}, {10, 21, 33}), kFromShared, kTail}));
    EXPECT_EQ(last_event(app)["message"], "4 components installed!");
    EXPECT_EQ(last_event(app)["installed_components"], json({"cli", "gui", "locales", "runtime:python"}));
}

TEST_F(InstallTask, OnlyModulesAndNoGuiProgram) {
    add_module();
    release.add("other-thing", {ZipItem{.name = "x", .data = "x"}});  // neither core nor module
    run();
    EXPECT_EQ(steps_of(app), concat({kStart, kFromShared, kModules, kTail}));
    EXPECT_EQ(last_event(app)["message"],
              fmt::format("3 components installed, with problems:\nNo GUI executable in {}; shortcuts not "
                          "created\nLog: {}",
                          kInstallDir, installer::log_file_path()));
}

// Archives are fetched ahead in the order the install takes them; a module
// whose folder is refused takes nothing, so the archive fetched for it must
// not end up in the next module's folder.
TEST_F(InstallTask, AnArchiveFetchedForARefusedModuleGoesNowhere) {
    add_core({"gui"});
    release.add("module-CON", {ZipItem{.name = "from-con.txt", .data = "con"}});
    release.add("module-beta", {ZipItem{.name = "from-beta.txt", .data = "beta"}});
    snapshot.selected_modules = {"CON", "beta"};
    run();
    ASSERT_EQ(last_event(app)["step"], "complete");
    EXPECT_THAT(last_event(app)["message"].get<std::string>(),
                ::testing::HasSubstr(
                    "Failed to install module 'CON': the module id 'CON' is not a plain folder name"));
    EXPECT_EQ(host::fs::read_file(in_data("modules\\beta\\from-beta.txt")), "beta");
    EXPECT_FALSE(exists(in_data("modules\\beta\\from-con.txt")));
    EXPECT_FALSE(exists(installer::work_dir()));
}

TEST_F(InstallTask, HeldReleaseIsUsedWithoutARequest) {
    add_core({"gui"});
    release.publish();
    auto fetched = installer::fetch_release_info(options.release);
    ASSERT_TRUE(std::holds_alternative<updater::ReleaseManifest>(fetched));
    snapshot.latest_release = std::get<updater::ReleaseManifest>(fetched);
    server.route("/v1/updates/check", fixtures::Reply::text(503, "must not be asked"));
    server.clear_requests();

    installer::run_install(app, *state, snapshot, options);
    EXPECT_EQ(steps_of(app), concat({kStart, core_steps({"gui"}, {10}), kFromShared, kTail}));
    for (const auto& r : server.requests()) EXPECT_FALSE(r.path.starts_with("/v1/updates")) << r.path;
}

TEST_F(InstallTask, SecondOfThreeDownloadsFailsAndEndsTheInstall) {
    add_core({"cli", "locales"});
    release.add_raw("gui", {{"version", "1.2.0"},
                            {"asset", "gui.zip"},
                            {"sha256", std::string(64, 'a')},
                            {"url", server.url("/assets/missing.zip")}});
    run();
    const std::vector<Step> expected = {{"prepare", 2, ""},
                                        {"fetch", 7, ""},
                                        {"download", 10, "Downloading cli..."},
                                        {"extract", 13, "Extracting cli..."},
                                        {"download", 21, "Downloading gui..."},
                                        {"error", 0, ""}};
    EXPECT_EQ(steps_of(app), expected);
    const json error = last_event(app);
    EXPECT_THAT(error["message"].get<std::string>(),
                ::testing::StartsWith("Failed to download gui: download failed: "));
    EXPECT_EQ(error["error"], error["message"]);
    EXPECT_EQ(error, json::parse(installer::progress_event_json(state->read()->progress)));
    EXPECT_TRUE(exists(in_install("tovrane-cli.bin")));
    EXPECT_TRUE(exists(installer::work_dir()));
    EXPECT_FALSE(exists(in_data("installed-manifest.json")));
}

// Each archive downloads while the one before it is extracted. When that
// extraction fails the install ends there: the failed archive stays in the
// work folder, the next one (still arriving, slowly) is called off and leaves
// nothing, and nothing of it is installed.
TEST_F(InstallTask, AFailedExtractionCallsOffTheNextDownload) {
    release.add("cli", {ZipItem{.name = "../outside.txt", .data = "escape"}});
    add_core({"gui"});
    fixtures::Reply slow;
    slow.file = server.root() / "assets" / "gui-1.2.0.zip";
    slow.piece_size = 16;
    slow.piece_pause = 50ms;
    server.route("/assets/gui-1.2.0.zip", slow);
    run();
    const std::vector<Step> expected = {{"prepare", 2, ""},
                                        {"fetch", 7, ""},
                                        {"download", 10, "Downloading cli..."},
                                        {"extract", 13, "Extracting cli..."},
                                        {"error", 0, ""}};
    EXPECT_EQ(steps_of(app), expected);
    EXPECT_THAT(last_event(app)["message"].get<std::string>(),
                ::testing::StartsWith("Failed to extract cli: Unsafe path in archive "));
    std::vector<std::string> left;
    for (const auto& entry : host::fs::list_dir(installer::work_dir())) left.push_back(entry.name);
    EXPECT_THAT(left, ::testing::ElementsAre(::testing::MatchesRegex("cli-1\\.2\\.0\\.zip\\.[0-9a-f]{16}")));
    EXPECT_FALSE(exists(in_install("tovrane-gui.exe")));
}

// An install that failed half way (an archive cut short) leaves its folder
// marked as an unfinished install of ours: the next install goes into it and
// clears the mark, while a folder of something else stays refused.
TEST_F(InstallTask, AFailedInstallCanBeRunAgainIntoItsFolder) {
    const nfs::path gui_archive = run_cut_short_after_cli();
    ASSERT_EQ(last_event(app)["step"], "error");
    EXPECT_THAT(last_event(app)["message"].get<std::string>(),
                ::testing::StartsWith("Failed to download gui: download failed: "));
    EXPECT_TRUE(exists(in_install("tovrane-cli.bin")));
    EXPECT_TRUE(exists(in_install(".tovrane-install-incomplete")));

    run_again_served_whole(gui_archive);
    EXPECT_TRUE(exists(in_install("tovrane-gui.exe")));
    EXPECT_FALSE(exists(in_install(".tovrane-install-incomplete")));

    // Someone else's folder keeps the refusal and is left as it was.
    host::fs::create_dirs("C:\\Games\\Other");
    host::fs::write_file("C:\\Games\\Other\\save.dat", "theirs");
    snapshot.install_path = "C:\\Games\\Other";
    FakeApp other;
    installer::run_install(other, *state, snapshot, options);
    EXPECT_EQ(last_event(other)["message"],
              "Failed to create directory: The folder C:\\Games\\Other is not empty and holds no Tovrane "
              "install; choose an empty or new folder");
    EXPECT_EQ(host::fs::list_dir("C:\\Games\\Other").size(), 1u);
}

// A kill during an extraction leaves entry files under their temporary names.
// The retry into that unfinished install of ours removes them, in every
// folder below, and only them: names that merely look alike, a folder of that
// name and a link of that name stay, and what a link leads to is not visited.
TEST_F(InstallTask, ARetryRemovesOnlyTheTemporaryFilesACutExtractionLeft) {
    const nfs::path gui_archive = run_cut_short_after_cli();
    ASSERT_EQ(last_event(app)["step"], "error");

    const nfs::path dir = host::to_native(kInstallDir);
    const nfs::path outside = host::to_native("C:\\Elsewhere");
    nfs::create_directories(dir / "locales" / "de");
    nfs::create_directories(outside);
    const std::vector<std::string> leftovers = {
        ".tovrane-0123456789abcdef-0.bin",
        "locales/.tovrane-fedcba9876543210-17.json",
        "locales/de/.tovrane-00000000000000ff-3",
        ".tovrane-0123456789abcdef-4.exe",
        ".tovrane-0123456789abcdef-5.abcdefghijklmno",
    };
    const std::vector<std::string> look_alikes = {
        ".tovrane-0123456789ABCDEF-0.bin",               // upper-case digits
        ".tovrane-0123456789abcde-0.bin",                // 15 digits
        ".tovrane-0123456789abcdef0-0.bin",              // 17 digits
        ".tovrane-0123456789abcdef-.bin",                // no counter
        ".tovrane-0123456789abcdef-1x.bin",              // counter and extension run together
        ".tovrane-0123456789abcdef-0.tar.gz",            // two extensions
        ".tovrane-0123456789abcdef-0.abcdefghijklmnop",  // extension too long
        "x.tovrane-0123456789abcdef-0.bin",
        ".tovrane-0123456789abcdef-0.bin.txt",
        ".tovrane-0123456789abcdef",
        "locales/my .tovrane-0123456789abcdef-0.bin",
        "locales/de/tovrane-0123456789abcdef-0.bin",
    };
    for (const auto& name : leftovers) std::ofstream(dir / name) << "partial";
    for (const auto& name : look_alikes) std::ofstream(dir / name) << "theirs";
    nfs::create_directories(dir / ".tovrane-0123456789abcdef-9.d" / "inside");
    std::ofstream(outside / ".tovrane-0123456789abcdef-6.bin") << "elsewhere";
    nfs::create_directory_symlink(outside, dir / "locales" / "link");
    nfs::create_symlink(outside / ".tovrane-0123456789abcdef-6.bin", dir / ".tovrane-0123456789abcdef-7.bin");

    run_again_served_whole(gui_archive);
    EXPECT_TRUE(exists(in_install("tovrane-gui.exe")));
    for (const auto& name : leftovers) EXPECT_FALSE(nfs::exists(dir / name)) << name;
    for (const auto& name : look_alikes) EXPECT_TRUE(nfs::exists(dir / name)) << name;
    EXPECT_TRUE(nfs::is_directory(dir / ".tovrane-0123456789abcdef-9.d" / "inside"));
    EXPECT_TRUE(nfs::exists(outside / ".tovrane-0123456789abcdef-6.bin"));
    EXPECT_TRUE(nfs::is_symlink(dir / ".tovrane-0123456789abcdef-7.bin"));

    // A folder the install does not take as an unfinished one of ours (an
    // update of a finished install) keeps such names: they may be someone
    // else's.
    std::ofstream(dir / ".tovrane-0123456789abcdef-8.bin") << "kept";
    FakeApp update;
    installer::run_install(update, *state, snapshot, options);
    EXPECT_EQ(last_event(update)["step"], "complete") << last_event(update)["message"];
    EXPECT_TRUE(nfs::exists(dir / ".tovrane-0123456789abcdef-8.bin"));
}

// The uninstaller of an install at its last step, as the uninstall leaves it
// on Linux: everything removed, its own file too, its cleanup script
// scheduled. With `may_end` it ends only once something is at that path (a
// window left open); without, at once (a console uninstall).
std::unique_ptr<fixtures::ChildProcess> uninstaller_at_its_end(
    const std::string& exe, const std::string& install_dir,
    const std::optional<std::string>& may_end = std::nullopt) {
    const nfs::path native = host::to_native(exe);
    nfs::create_directories(native.parent_path());
    nfs::copy_file(fixtures::test_program("self_delete_child"), native,
                   nfs::copy_options::overwrite_existing);
    std::vector<std::string> args{install_dir, "--gone"};
    if (may_end) {
        args.emplace_back("--until");
        args.push_back(*may_end);
    }
    auto child = std::make_unique<fixtures::ChildProcess>(native, args);
    EXPECT_EQ(child->read_line(), "scheduled");
    return child;
}

// The script deletes itself (and its record) last.
bool no_cleanup_script_left() {
    const nfs::path temp = host::to_native(host::env::get("TEMP").value());
    return fixtures::eventually(
        [&] {
            for (const auto& e : nfs::directory_iterator(temp))
                if (e.path().filename().string().starts_with("tovrane-cleanup-"))
                    return false;
            return true;
        },
        fixtures::kReadyTimeout, 100ms);
}

// A windowed uninstall lives on with its script waiting until its window is
// closed; the script then removes the folder it was given. An install into
// that folder meanwhile is refused at once (it would be lost then), and runs
// once the window is closed.
TEST_F(InstallTask, AnInstallIntoAFolderWhoseUninstallIsStillOpenIsRefused) {
    add_core({"cli", "gui"});
    release.publish();
    options.cleanup_wait = fixtures::kReadyTimeout;
    const std::string may_end = "C:\\uninstaller-may-end";
    auto child = uninstaller_at_its_end(in_install("tovrane-installer.exe"), kInstallDir, may_end);

    host::log::Capture log;
    installer::run_install(app, *state, snapshot, options);
    const std::string refusal = fmt::format(
        "An uninstall that has not ended yet will remove {} when it ends: "
        "close the uninstall window first, then install again",
        kInstallDir);
    EXPECT_EQ(last_event(app)["step"], "error");
    EXPECT_EQ(last_event(app)["message"], refusal);
    EXPECT_TRUE(log.contains(host::log::Level::Warn, "[Install] " + refusal));
    EXPECT_FALSE(exists(in_install("tovrane-gui.exe")));

    host::fs::write_file(may_end, "");
    EXPECT_EQ(child->wait(), 0);
    FakeApp again;
    installer::run_install(again, *state, snapshot, options);
    EXPECT_EQ(last_event(again)["step"], "complete") << last_event(again)["message"];
    ASSERT_TRUE(no_cleanup_script_left());
    EXPECT_TRUE(exists(in_install("tovrane-gui.exe")));
    EXPECT_EQ(host::fs::read_file(in_install("tovrane-installer.exe")), "installer");
    EXPECT_EQ(updater::list_uninstall_entries().size(), 1u);
}

// A scripted uninstall followed at once by an install into the same folder:
// the script may still be about to run. The install waits for it, so the new
// install's files stay.
TEST_F(InstallTask, AnInstallRightAfterAnUninstallKeepsItsFilesFromTheCleanup) {
    add_core({"cli", "gui"});
    release.publish();
    options.cleanup_wait = fixtures::kReadyTimeout;
    auto child = uninstaller_at_its_end(in_install("tovrane-installer.exe"), kInstallDir);
    EXPECT_EQ(child->wait(), 0);
    installer::run_install(app, *state, snapshot, options);
    EXPECT_EQ(last_event(app)["step"], "complete") << last_event(app)["message"];
    ASSERT_TRUE(no_cleanup_script_left());
    EXPECT_TRUE(exists(in_install("tovrane-gui.exe")));
    EXPECT_TRUE(exists(in_install("tovrane-cli.bin")));
    EXPECT_EQ(host::fs::read_file(in_install("tovrane-installer.exe")), "installer");
}

// A folder someone prepared for the install to write through: a planted
// "tovrane-core.exe" makes it look like an install, and its "data" is a link
// to another user's folder that the core archive's "data/notes.txt" would
// replace. Nothing of this user's records names the folder, so the install
// ends at its preparation with the refusal and writes nothing.
TEST_F(InstallTask, APlantedProgramDoesNotMakeAFolderAnInstall) {
    release.add("tovrane-core", {ZipItem{.name = "data/notes.txt", .data = "replaced"}});
    fixtures::write_file(host::to_native("C:\\Victim\\notes.txt"), "the victim's");
    fixtures::write_file(host::to_native("C:\\Tovrane\\tovrane-core.exe"), "");
    nfs::create_directory_symlink(host::to_native("C:\\Victim"), host::to_native("C:\\Tovrane\\data"));
    snapshot.install_path = "C:\\Tovrane";
    run();
    EXPECT_EQ(steps_of(app), (std::vector<Step>{{"prepare", 2, ""}, {"error", 0, ""}}));
    EXPECT_EQ(last_event(app)["message"],
              "Failed to create directory: The folder C:\\Tovrane is not empty and holds no Tovrane install; "
              "choose an empty or new folder");
    EXPECT_EQ(fixtures::read_file(host::to_native("C:\\Victim\\notes.txt")), "the victim's");
    EXPECT_EQ(fixtures::names_in(host::to_native("C:\\Tovrane")),
              (std::vector<std::string>{"data", "tovrane-core.exe"}));
    EXPECT_TRUE(updater::list_uninstall_entries().empty());
}

// Two installs into one folder at once: the second would take the first's
// temporary entry files for what a killed run left and remove them while the
// first extracts. While one install runs, another into the same folder (under
// any spelling, from this process or another) is refused and the first
// completes; a lock whose holder was killed blocks nothing.
TEST_F(InstallTask, OneInstallPerFolderAtATime) {
    add_core({"cli", "gui"});
    release.publish();
    // gui's archive is answered only once the gate is open: an install waits
    // there with the folder locked.
    const nfs::path gui_archive = server.root() / "assets" / "gui-1.2.0.zip";
    auto open = std::make_shared<std::atomic<bool>>(false);
    server.route("/assets/gui-1.2.0.zip", [open, gui_archive](const fixtures::RecordedRequest&) {
        (void)fixtures::eventually([&] { return open->load(); });
        fixtures::Reply whole;
        whole.file = gui_archive;
        return whole;
    });
    const auto gui_requests = [this] {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == "/assets/gui-1.2.0.zip";
        return n;
    };
    InstallSnapshot same_folder = snapshot;
    same_folder.install_path = "c:\\games\\TOVRANE\\";
    const std::string refusal =
        "Another install into c:\\games\\TOVRANE\\ is still running; wait until it has finished, then try "
        "again";
    const auto run_second = [&] {
        FakeApp second;
        auto second_state = installer::make_state();
        installer::run_install(second, *second_state, same_folder, options);
        EXPECT_EQ(steps_of(second), (std::vector<Step>{{"prepare", 2, ""}, {"error", 0, ""}}));
        return last_event(second)["message"].get<std::string>();
    };

    std::thread first([&] { installer::run_install(app, *state, snapshot, options); });
    ASSERT_TRUE(fixtures::eventually([&] { return gui_requests() >= 1; }));
    EXPECT_EQ(run_second(), refusal);
    open->store(true);
    first.join();
    EXPECT_EQ(last_event(app)["step"], "complete") << last_event(app)["message"];
    EXPECT_EQ(fixtures::read_file(host::to_native(in_install("tovrane-cli.bin"))), "content of cli");
    EXPECT_EQ(fixtures::read_file(host::to_native(in_install("tovrane-gui.exe"))), "content of gui");

    // Another process: the installer's test build updating the folder, held at
    // the same archive, then killed.
    open->store(false);
    const nfs::path commands = host::to_native("C:\\commands.jsonl");
    fixtures::write_file(
        commands, json{{"command", "set_install_path"}, {"args", {{"path", kInstallDir}}}}.dump() + "\n" +
                      json{{"command", "start_install"}}.dump() + "\n");
    host::env::ScopedVar url("TOVRANE_TEST_RELEASE_URL", server.origin());
    host::env::ScopedVar release_key("TOVRANE_TEST_RELEASE_KEY", key.public_key_base64());
    host::env::ScopedVar ca("TOVRANE_TEST_CA_FILE", server.ca_file().string());
    {
        const std::size_t before = gui_requests();
        fixtures::ChildProcess other(fixtures::test_program("tovrane-installer-test"),
                                     {"--run-commands", commands.string()});
        ASSERT_TRUE(fixtures::eventually([&] { return gui_requests() > before; }));
        EXPECT_EQ(run_second(), refusal);
        other.kill(SIGKILL);
        EXPECT_EQ(other.wait(), -SIGKILL);
    }
    open->store(true);
    // Its lock file stays, unheld.
    const auto lock = installer::install_lock_path(kInstallDir);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(host::fs::is_file(*lock));
    FakeApp after;
    installer::run_install(after, *state, same_folder, options);
    EXPECT_EQ(last_event(after)["step"], "complete") << last_event(after)["message"];
}

// The pending script of an uninstall elsewhere changes nothing in this
// folder: the install neither waits for it nor is refused.
TEST_F(InstallTask, AnUninstallOfAnotherFolderDoesNotHoldTheInstallUp) {
    add_core({"gui"});
    release.publish();
    const std::string may_end = "C:\\uninstaller-may-end";
    auto child = uninstaller_at_its_end("C:\\Other\\tovrane-installer.exe", "C:\\Other", may_end);
    host::log::Capture log;
    installer::run_install(app, *state, snapshot, options);
    EXPECT_EQ(last_event(app)["step"], "complete") << last_event(app)["message"];
    EXPECT_FALSE(log.contains(host::log::Level::Info,
                              "[Install] Waiting for the cleanup of an earlier uninstall to finish"));
    host::fs::write_file(may_end, "");
    EXPECT_EQ(child->wait(), 0);
    ASSERT_TRUE(no_cleanup_script_left());
    EXPECT_TRUE(exists(in_install("tovrane-gui.exe")));
}

TEST_F(InstallTask, TwoProblemsGiveAFourLineMessage) {
    add_core({"gui"});
    add_module();
    release.add_raw("module-beta", {{"version", "1.2.0"},
                                    {"asset", "beta.zip"},
                                    {"sha256", std::string(64, 'a')},
                                    {"url", server.url("/assets/beta.zip")}});
    snapshot.selected_modules = {"missing", "beta"};
    host::log::Capture log;
    run();
    const std::string message = last_event(app)["message"];
    EXPECT_EQ(message,
              fmt::format("2 components installed, with problems:\nModule 'missing' is not in the "
                          "release\nFailed to install module 'beta': download failed: {} returned 404 Not "
                          "Found\nLog: {}",
                          server.url("/assets/beta.zip"), installer::log_file_path()))
        << message;
    EXPECT_TRUE(log.contains(host::log::Level::Warn, "Module 'missing' is not in the release"));
}

TEST_F(InstallTask, OutdatedInstallerEndsTheInstallAfterTheFetch) {
    add_core({"gui"});
    release.set_installer_version("v0.2.0");
    run();
    const std::vector<Step> expected = {{"prepare", 2, ""}, {"fetch", 7, ""}, {"error", 0, ""}};
    EXPECT_EQ(steps_of(app), expected);
    EXPECT_EQ(last_event(app)["message"],
              fmt::format("This installer (v{}) is outdated. Version vv0.2.0 or later is required. Please "
                          "download the latest installer.",
                          installer::kProductVersion));
    EXPECT_FALSE(exists(in_install("tovrane-gui.exe")));
}

TEST(InstallerVersionGate, RequiredVersions) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0.1.4", true}, {"0.1", true},    {"0.1.4.0", true}, {"v0.1.4", true},   {"vvv0.1.3", true},
        {"", true},      {"0.1.5", false}, {"0.2", false},    {"0.1.4.1", false}, {"0.2.0-beta", false},
        {"v1.0", false}, {"V9.0", true},  // an upper-case V is not removed: "V9" is no number
    };
    for (const auto& [version, passes] : cases) {
        updater::ReleaseManifest release;
        release.components["installer"].version = version;
        EXPECT_EQ(installer::installer_version_refusal(release).ok(), passes) << version;
    }
    EXPECT_TRUE(installer::installer_version_refusal(updater::ReleaseManifest{}).ok());
}

TEST(InstallerVersionGate, VersionNumbers) {
    using V = std::vector<std::uint64_t>;
    const std::vector<std::pair<std::string, V>> cases = {
        {"1.2.3-beta", {1, 2}},
        {"", {}},
        {"+1.+2.-3", {1, 2}},
        {"1..2", {1, 2}},
        {"18446744073709551615.18446744073709551616.7", {18446744073709551615u, 7}},
        {"1.2a.3", {1, 3}},
        {"++1.2", {2}},
    };
    for (const auto& [text, numbers] : cases)
        EXPECT_EQ(installer::parse_version_numbers(text), numbers) << text;
}

TEST(CoreComponents, OnlyTheFiveKeysInByteOrder) {
    updater::ReleaseManifest release;
    for (const char* k :
         {"updater", "module-gui", "ext-cli", "installer", "GUI", "tovrane-core", "cli", "gui"})
        release.components[k].version = k;
    std::vector<std::string> keys;
    for (const auto& [k, c] : installer::select_core_components(release)) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"cli", "gui", "tovrane-core", "updater"}));
}

// start_install through the dispatcher, with an install held at its release
// fetch: a second start meanwhile starts nothing.
TEST_F(InstallTask, SecondStartWhileOneRunsStartsNothing) {
    server.route("/v1/updates/check", [](const fixtures::RecordedRequest&) {
        fixtures::Reply r = fixtures::Reply::text(503, "busy");
        r.stall_before_head = 1500ms;
        return r;
    });
    shell::TaskPool pool(2);
    auto shared_app = std::make_shared<FakeApp>();
    installer::set_install_path(*state, kInstallDir);
    auto context = installer::make_command_context(pool, state, {}, options);
    auto handler = installer::invoke_handler(context);
    auto call = [&](const char* name) {
        auto c = shell::testing::make_call(name, json(), shared_app);
        shell::deliver(handler, std::move(c.invoke));
        auto answer = c.responder->wait();
        return answer ? answer->json : std::string("<none>");
    };
    host::log::Capture log;
    EXPECT_EQ(call("start_install"), "null");
    ASSERT_TRUE(shared_app->wait_for_events(1, fixtures::kReadyTimeout));
    EXPECT_EQ(call("start_install"), "null");
    EXPECT_TRUE(log.contains(host::log::Level::Warn,
                             "[Install] An install or uninstall is already running; not starting another"));
    ASSERT_TRUE(shared_app->wait_for_events(3, fixtures::kReadyTimeout));  // prepare, fetch, error
    EXPECT_EQ(steps_of(*shared_app),
              (std::vector<Step>{{"prepare", 2, ""}, {"fetch", 7, ""}, {"error", 0, ""}}));
    // The slot is free again once the task has ended.
    ASSERT_TRUE(fixtures::eventually([&] { return !context->background->busy(); }));
    EXPECT_EQ(call("start_install"), "null");
    EXPECT_TRUE(shared_app->wait_for_events(4, fixtures::kReadyTimeout));
}

}  // namespace

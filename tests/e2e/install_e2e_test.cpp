// A whole install by the installer's test build, a real process, from a
// local HTTPS release with a module, an extension and the Python runtime,
// driven through the wizard's commands, then removed by the console uninstall
// of the installed copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/child_process.hpp"
#include "fixtures/ready.hpp"
#include "fixtures/release_builder.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/native.hpp"
#include "host/process.hpp"
#include "installer/twin_archives.hpp"

namespace {

namespace nfs = std::filesystem;
using nlohmann::json;

struct Line {
    std::string kind;  // ANSWER or EVENT
    std::string name;
    std::string rest;
};

std::vector<Line> lines_of(const std::string& out) {
    std::vector<Line> lines;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        Line l;
        words >> l.kind >> l.name;
        std::getline(words >> std::ws, l.rest);
        lines.push_back(l);
    }
    return lines;
}

// Runs the test build with these wizard commands, one answer or event a line
// on standard output.
host::process::Output run_commands(const fixtures::ReleaseServer& server, const fixtures::ReleaseKey& key,
                                   const fixtures::ReleaseBuilder& release,
                                   const std::vector<json>& commands) {
    fixtures::TempDir work;
    {
        std::ofstream file(work.path() / "commands.jsonl");
        for (const json& c : commands) file << c.dump() << "\n";
    }
    host::process::Command run;
    run.program = host::from_native(fixtures::test_program("tovrane-installer-test"));
    run.args = {"--run-commands", (work.path() / "commands.jsonl").string()};
    run.extra_env = {{"TOVRANE_TEST_RELEASE_URL", server.origin()},
                     {"TOVRANE_TEST_RELEASE_KEY", key.public_key_base64()},
                     {"TOVRANE_TEST_CA_FILE", server.ca_file().string()},
                     {"TOVRANE_PYTHON_URL", release.python_url()},
                     {"TOVRANE_PYTHON_SHA256", release.python_sha256()},
                     {"PIP_NO_INDEX", "1"}};
    run.timeout = std::chrono::minutes(3);
    return host::process::run(run);
}

// The install's events that are steps (not byte counts).
std::vector<json> steps_of(const std::string& out) {
    std::vector<json> steps;
    for (const Line& l : lines_of(out))
        if (l.kind == "EVENT") {
            json p = json::parse(l.rest);
            if (!p.contains("download_received"))
                steps.push_back(std::move(p));
        }
    return steps;
}

// The five core components, each one small file.
void add_core_components(fixtures::ReleaseBuilder& release) {
    for (const char* k : {"cli", "gui", "locales", "tovrane-core", "updater"})
        release.add(k, {{.name = std::string(k) == "gui" ? "tovrane-gui.exe" : std::string(k) + ".bin",
                         .data = std::string("content of ") + k}});
}

TEST(InstallEndToEnd, TestBuildInstallsThroughTheWizardCommandsAndTheConsoleUninstallRemovesIt) {
    fixtures::TempHost host;
    fixtures::ReleaseServer server;
    fixtures::ReleaseKey key;
    fixtures::ReleaseBuilder release(server, key, "1.3.0");
    add_core_components(release);
    release.add("module-alpha", {{.name = "module.json", .data = "{}"}},
                {.meta = json{{"display_name", "Alpha"}, {"requires_extensions", {"lima-tools"}}}});
    release.add("ext-lima-tools", {{.name = "ext.py", .data = "pass\n"}});
    release.add_python();
    release.publish();
    host.trust_ca(server.ca_file());
    host.without_daemon();
    const host::process::Output out = run_commands(
        server, key, release,
        {json{{"command", "set_install_path"}, {"args", {{"path", "C:\\Games\\Tovrane"}}}},
         json{{"command", "set_selected_modules"}, {"args", {{"modules", {"alpha"}}}}},
         json{{"command", "set_shortcut_options"}, {"args", {{"desktop", true}, {"startMenu", false}}}},
         json{{"command", "get_available_modules"}}, json{{"command", "fetch_latest_release"}},
         json{{"command", "start_install"}}, json{{"command", "get_installer_state"}}});
    ASSERT_EQ(out.exit_code, 0) << out.err;

    std::vector<std::string> answers, steps;
    json complete;
    for (const Line& l : lines_of(out.out)) {
        if (l.kind == "ANSWER") {
            answers.push_back(l.name + " " + l.rest.substr(0, l.rest.find(' ')));
        } else {
            const json p = json::parse(l.rest);
            if (p.contains("download_received"))
                continue;
            steps.push_back(p["step"]);
            complete = p;
        }
    }
    EXPECT_THAT(answers, ::testing::Each(::testing::EndsWith(" ok"))) << out.out;
    EXPECT_EQ(steps.front(), "prepare");
    EXPECT_EQ(complete["step"], "complete") << out.out << out.err;
    EXPECT_EQ(complete["message"], "8 components installed!");
    // Two release requests: the module list and fetch_latest_release; the
    // install itself used the release they stored.
    int checks = 0;
    for (const auto& r : server.requests()) checks += r.path == "/v1/updates/check";
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(host::fs::exists("C:\\Games\\Tovrane\\tovrane-gui.exe"));
    const nfs::path data = host::to_native(*host::env::get("APPDATA") + "\\tovrane");
    EXPECT_TRUE(nfs::exists(data / "modules" / "alpha" / "module.json"));
    EXPECT_TRUE(nfs::exists(data / "extensions" / "lima_tools" / "ext.py"));

    // The console uninstall of the installed copy removes it all again.
    const nfs::path install = host.drive_c() / "Games" / "Tovrane";
    ASSERT_TRUE(nfs::exists(install / "tovrane-installer.exe"));  // the registration's copy
    host::process::Command uninstall;
    uninstall.program = "C:\\Games\\Tovrane\\tovrane-installer.exe";
    uninstall.args = {"--uninstall", "--silent"};
    uninstall.timeout = std::chrono::minutes(2);
    const host::process::Output removed = host::process::run(uninstall);
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_NE(removed.err.find("[OK] Tovrane has been completely removed."), std::string::npos)
        << removed.err;
    // The cleanup script removes the executable and the folder once the
    // uninstaller has ended, then itself; only the log stays behind.
    std::vector<std::string> left;
    (void)fixtures::eventually(
        [&] {
            left.clear();
            for (const auto& e : nfs::recursive_directory_iterator(host.drive_c()))
                if (!e.is_directory())
                    left.push_back(nfs::relative(e.path(), host.drive_c()).string());
            return left.size() <= 1 && !nfs::exists(install);
        },
        fixtures::kReadyTimeout, std::chrono::milliseconds(100));
    EXPECT_FALSE(nfs::exists(install));
    EXPECT_THAT(left, ::testing::ElementsAre(::testing::EndsWith("Temp/tovrane-installer.log")));
}

// A module selected twice is downloaded and extracted twice. The second GET of
// its archive is answered only once the first copy's extraction has written
// its first entry, so the answer arrives while that extraction reads: an
// honest server installs it twice, and a server whose second answer is other
// bytes of the same size and CRC-32 has them refused by their digest, never
// installed.
TEST(InstallEndToEnd, AModuleSelectedTwiceIsInstalledOnlyFromVerifiedBytes) {
    const auto twins = installer::twin_archives("alpha");
    for (const bool hostile : {false, true}) {
        SCOPED_TRACE(hostile ? "hostile" : "honest");
        fixtures::TempHost host;
        fixtures::ReleaseServer server;
        fixtures::ReleaseKey key;
        fixtures::ReleaseBuilder release(server, key, "1.3.0");
        add_core_components(release);
        // Stored, as the altered twin is: both have the same size.
        release.add("module-alpha", twins.entries, {.meta = json{{"display_name", "Alpha"}}, .method = 0});
        release.add_python();
        release.publish();
        host.trust_ca(server.ca_file());
        host.without_daemon();
        const std::string target = *host::env::get("APPDATA") + "\\tovrane\\modules\\alpha";
        auto answers = std::make_shared<std::atomic<int>>(0);
        server.route("/assets/module-alpha-1.3.0.zip", [&, answers](const fixtures::RecordedRequest&) {
            if (answers->fetch_add(1) == 0)
                return fixtures::Reply::text(200, twins.honest);
            EXPECT_TRUE(
                fixtures::eventually([&] { return host::fs::exists(target + "\\" + twins.first_entry()); }));
            return fixtures::Reply::text(200, hostile ? twins.altered : twins.honest);
        });

        const host::process::Output out = run_commands(
            server, key, release,
            {json{{"command", "set_install_path"}, {"args", {{"path", "C:\\Games\\Tovrane"}}}},
             json{{"command", "set_selected_modules"}, {"args", {{"modules", {"alpha", "alpha"}}}}},
             json{{"command", "get_available_modules"}}, json{{"command", "fetch_latest_release"}},
             json{{"command", "start_install"}}});
        ASSERT_EQ(out.exit_code, 0) << out.err;
        const auto steps = steps_of(out.out);
        ASSERT_FALSE(steps.empty()) << out.out;
        EXPECT_EQ(steps.back()["step"], "complete") << out.out << out.err;
        EXPECT_EQ(*answers, 2);
        twins.expect_honest_in(target);
        if (hostile)
            EXPECT_THAT(
                steps.back()["message"].get<std::string>(),
                ::testing::HasSubstr("with problems:\nFailed to install module 'alpha': SHA-256 mismatch"));
        else
            EXPECT_THAT(steps.back()["message"].get<std::string>(),
                        ::testing::EndsWith("components installed!"));
    }
}

}  // namespace

// Game modules and their extensions against the local HTTPS release server,
// installed into the data folder of a fresh emulated host.
#include "installer/install/game_modules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fixtures/ready.hpp"
#include "fixtures/release_server.hpp"
#include "fixtures/temp_host.hpp"
#include "fixtures/zip_writer.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/scoped_var.hpp"
#include "installer/install/component_install.hpp"
#include "shell/fake_app.hpp"
#include "twin_archives.hpp"
#include "updater/crypto.hpp"

namespace installer {
namespace {

using shell::Json;

// Each test gets a fresh instance. Members are built in the order they are declared and torn down
// in reverse, so the host stands before the variable and the server are set up and outlives both.
// The options, release, problems and installed list are plain state that a test fills or passes to
// the install functions.
class GameModules : public ::testing::Test {
  protected:
    GameModules() {
        // The downloads go over HTTPS to a server with its own certificate authority, so the fetch
        // options have to carry that authority or the connections would fail.
        options_.extra_ca_pem = server_.ca_pem();
        host::fs::create_dirs(kData);
        // Stands for the user's settings; the target test reads it back byte for byte to show that
        // a refused target cleared nothing.
        host::fs::write_file(std::string(kData) + "\\config.json", "{\"gui\":{\"language\":\"ko\"}}");
    }

    // Publishes a component whose archive holds one file named after the key.
    void publish(const std::string& key, std::optional<std::string> install_dir = std::nullopt) {
        // Naming the file after the key lets a test tell from the path alone which archive was
        // extracted into which folder.
        const std::string archive = fixtures::make_zip({{key + ".txt", "content of " + key}});
        server_.put_file("/" + key + ".zip", archive);
        updater::ManifestComponent c;
        c.version = "1.0.0";
        c.asset = key + ".zip";
        // The digest is taken over the very bytes being served, so a published component passes
        // its check until a test overwrites the field.
        c.sha256 = updater::crypto::to_hex(updater::crypto::sha256(archive));
        c.url = server_.url("/" + key + ".zip");
        // Without a value the extension goes to its default folder below "extensions"; a value
        // names a folder relative to the data folder.
        c.install_dir = std::move(install_dir);
        release_.components[key] = c;
    }

    std::vector<Json> events() const {
        std::vector<Json> out;
        for (const auto& e : app_.events()) out.push_back(Json::parse(e.payload));
        return out;
    }

    static constexpr const char* kData = "C:\\data\\tovrane";
    fixtures::TempHost host_;
    // The install functions take no data folder as an argument; this variable leads them to kData
    // for the length of the test.
    host::env::ScopedVar data_var_{"TOVRANE_DATA_DIR", kData};
    fixtures::ReleaseServer server_;
    shell::testing::FakeApp app_;
    ComponentFetchOptions options_;
    updater::ReleaseManifest release_;
    ProblemList problems_;
    std::vector<std::string> installed_;
};

TEST_F(GameModules, ModulesInstallIntoTheDataFolderAndFailuresBecomeProblems) {
    publish("module-alpha");
    publish("module-bravo");
    // Has to follow publish, which writes the matching digest. The value keeps the 64 characters
    // of a SHA-256 in hex, so it is the comparison that fails.
    release_.components["module-bravo"].sha256 = std::string(64, '0');  // fails its check
    publish("module-charlie");
    // The ids come without the "module-" prefix that the release keys carry. "missing" comes first
    // and "bravo" in the middle, so the later modules show that neither kind of failure ends the
    // run.
    install_game_modules(app_, {"missing", "alpha", "bravo", "charlie"}, release_, problems_, installed_,
                         options_);

    EXPECT_EQ(installed_, (std::vector<std::string>{"module:alpha", "module:charlie"}));
    EXPECT_TRUE(host::fs::is_file(std::string(kData) + "\\modules\\alpha\\module-alpha.txt"));
    EXPECT_TRUE(host::fs::is_file(std::string(kData) + "\\modules\\charlie\\module-charlie.txt"));
    const auto problems = problems_.take();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "Module 'missing' is not in the release");
    // rfind with position 0 can match at the start alone, which makes this a prefix test; the
    // reason after the colon is left open and printed on failure.
    EXPECT_EQ(problems[1].rfind("Failed to install module 'bravo': ", 0), 0u) << problems[1];
    std::vector<std::string> messages;
    for (const auto& e : events())
        messages.push_back(e["step"].get<std::string>() + " " + e["message"].get<std::string>());
    // A module is announced before its download, so "bravo" has a message although it fails, while
    // "missing" has none because there is nothing to fetch.
    EXPECT_EQ(messages, (std::vector<std::string>{"modules-download Installing module: alpha...",
                                                  "modules-download Installing module: bravo...",
                                                  "modules-download Installing module: charlie..."}));
}

// The plan may name one archive twice (a module selected twice): it is then
// downloaded and extracted twice, each time from the file that download
// wrote and verified. The second answer is held back until the first copy's
// extraction has written its first entry, and then sent at once, so it
// arrives while that extraction still reads: other bytes under the same
// CRC-32 are refused by their digest and never installed, and honest bytes
// leave the first copy whole.
TEST_F(GameModules, AModuleNamedTwiceIsExtractedOnlyFromItsOwnVerifiedFile) {
    const auto twins = twin_archives("alpha");
    // Both archives must have one length, because the component states a single size_bytes. With
    // different lengths a size check could refuse the altered one and the digest would go
    // untested.
    ASSERT_EQ(twins.altered.size(), twins.honest.size());

    updater::ManifestComponent c;
    c.version = "1.0.0";
    c.asset = "module-alpha.zip";
    c.sha256 = updater::crypto::to_hex(updater::crypto::sha256(twins.honest));
    c.size_bytes = twins.honest.size();
    c.url = server_.url("/module-alpha.zip");
    release_.components["module-alpha"] = c;
    const std::string target = std::string(kData) + "\\modules\\alpha";

    for (const bool hostile : {false, true}) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(testing::Message()
                         << (hostile ? "hostile" : "honest") << ", " << threads << " threads");
            // A new counter for each round makes that round's first request number 0 again. The
            // handler holds its own share, so the counter lives as long as the route does.
            auto answers = std::make_shared<std::atomic<int>>(0);
            server_.route("/module-alpha.zip", [&, answers](const fixtures::RecordedRequest&) {
                // fetch_add returns the value before the addition, so exactly one request sees 0
                // even if both arrive together; the other one takes the waiting branch.
                if (answers->fetch_add(1) == 0)
                    return fixtures::Reply::text(200, twins.honest);
                // EXPECT and not ASSERT: the handler must return a reply, and ASSERT would leave
                // it with a bare return. If the wait runs out, the failure is recorded and the
                // answer is still sent.
                EXPECT_TRUE(fixtures::eventually(
                    [&] { return host::fs::exists(target + "\\" + twins.first_entry()); }));
                return fixtures::Reply::text(200, hostile ? twins.altered : twins.honest);
            });
            options_.extract.threads = threads;
            // The install appends to this list, so names from the previous round would otherwise
            // be counted again.
            installed_.clear();
            {
                // As the install task plans it: the selection as it stands.
                ArchivesAhead archives(options_);
                // Planned once for each "alpha" in the call below. The enclosing block destroys
                // the archives before the checks, so the work folder is examined after they are
                // gone.
                archives.plan(release_.components["module-alpha"], ArchiveDownload::Form::Module);
                archives.plan(release_.components["module-alpha"], ArchiveDownload::Form::Module);
                install_game_modules(app_, {"alpha", "alpha"}, release_, problems_, installed_, options_,
                                     &archives);
            }

            // Two requests prove that the second copy was fetched again and not taken from the
            // first download.
            EXPECT_EQ(*answers, 2);
            twins.expect_honest_in(target);
            // take also empties the list: the second hostile round expects exactly one problem,
            // not two.
            const auto problems = problems_.take();
            if (hostile) {
                EXPECT_EQ(installed_, (std::vector<std::string>{"module:alpha"}));
                EXPECT_THAT(problems, testing::ElementsAre(testing::StartsWith(
                                          "Failed to install module 'alpha': SHA-256 mismatch")));
            } else {
                EXPECT_EQ(installed_, (std::vector<std::string>{"module:alpha", "module:alpha"}));
                EXPECT_THAT(problems, testing::IsEmpty());
            }
            // No archive may stay behind in the work folder, neither an extracted one nor one
            // refused by its digest.
            std::vector<std::string> left;
            for (const auto& e : host::fs::list_dir(work_dir())) left.push_back(e.name);
            EXPECT_THAT(left, testing::IsEmpty());
            // The second answer waits for the first entry to appear in the target. A copy left
            // from this round would end that wait at once in the next one.
            host::fs::remove_tree(std::string(kData) + "\\modules");
        }
    }
}

TEST_F(GameModules, ExtensionsOnceInOrderOfFirstNeedWithTheirTargets) {
    publish("ext-oscar-kit");
    publish("ext-shared", "lib/shared");
    publish("ext-broken");
    release_.components["ext-broken"].sha256 = std::string(64, '0');
    const std::vector<ModuleInfo> available{
        {"a", "A", "", "", {"oscar-kit", "absent"}},
        {"b", "B", "", "", {"shared", "oscar-kit", "broken"}},
        {"unseen-by-release", "", "", "", {"shared"}},
    };
    host::log::Capture log;
    // The selection's order counts, not that of the available list: "b" gives shared, oscar-kit,
    // broken, then "a" adds absent, as its oscar-kit is already listed. "not-offered" matches no
    // available module and adds nothing.
    install_required_extensions(app_, {"b", "a", "not-offered"}, available, release_, installed_, options_);

    EXPECT_EQ(installed_, (std::vector<std::string>{"extension:shared", "extension:oscar-kit"}));
    EXPECT_TRUE(host::fs::is_file(std::string(kData) + "\\lib\\shared\\ext-shared.txt"));
    // The default folder is the extension's name with "-" turned into "_", while the release key
    // and the archive's file keep the "-".
    EXPECT_TRUE(host::fs::is_file(std::string(kData) + "\\extensions\\oscar_kit\\ext-oscar-kit.txt"));
    EXPECT_TRUE(
        log.contains(host::log::Level::Info,
                     R"(선택된 모듈에 필요한 익스텐션: ["shared", "oscar-kit", "broken", "absent"])"));
    // There is no problem list in this call, so a failed or absent extension shows up as a log
    // warning and the others are still installed.
    EXPECT_TRUE(log.contains(host::log::Level::Warn, "익스텐션 'absent' 이 릴리즈에 없습니다"));
    EXPECT_TRUE(log.contains(host::log::Level::Info, "익스텐션 'oscar-kit' 설치 완료: " + std::string(kData) +
                                                         "\\extensions/oscar_kit"));
    const auto sent = events();
    // One event for each extension found in the release: shared, oscar-kit and broken. The absent
    // one sends none.
    ASSERT_EQ(sent.size(), 3u);
    // The whole payload is compared, so an added, dropped or renamed field fails here too.
    EXPECT_EQ(sent[0], (Json{{"step", "extensions"},
                             {"message", "Installing extension: shared..."},
                             {"percent", 54},
                             {"complete", false},
                             {"error", nullptr},
                             {"installed_components", Json::array()},
                             {"download_file", "ext-shared.zip"}}));
}

TEST_F(GameModules, NoExtensionsNeededMeansNoLogAndNoEvent) {
    host::log::Capture log;
    install_required_extensions(app_, {"a"}, {{"a", "A", "", "", {}}}, release_, installed_, options_);
    EXPECT_TRUE(log.events().empty());
    EXPECT_TRUE(app_.events().empty());
}

// Targets that would clear the data folder or reach outside it are refused
// before anything is downloaded; the user's settings survive.
TEST_F(GameModules, TargetsStayStrictlyInsideTheDataFolder) {
    struct Case {
        std::optional<std::string> install_dir;
        std::string name;
        bool refused;
    };
    // An install_dir of "" or "." leaves the decision to the name: "." is refused with "a/b" but
    // accepted with "good-two". "modules" and "extensions" are refused as targets themselves
    // because other components live below them.
    const std::vector<Case> cases{
        {"..", "x", true},           {"../elsewhere", "x", true},
        {"C:\\Windows", "x", true},  {"\\\\server\\share", "x", true},
        {"modules", "x", true},      {"extensions", "x", true},
        {"extensions/.", "x", true}, {"", "..", true},
        {".", "a/b", true},          {"", "good-one", false},
        {".", "good-two", false},    {"tools/x", "y", false},
    };
    for (const auto& c : cases) {
        updater::ManifestComponent component;
        component.install_dir = c.install_dir;
        const Target target = extension_target(kData, c.name, component);
        EXPECT_EQ(std::holds_alternative<TargetRefused>(target), c.refused)
            << c.install_dir.value_or("<none>") << " / " << c.name;
    }
    // Names that lead back to the data folder or one of its shared folders
    // without ever leaving it, and empty components.
    for (const char* dir : {"a\\..", "a\\..\\modules", "a/../extensions", "a\\b\\..\\c", "./tools",
                            "tools/./x", "tools//x", "tools\\"}) {
        updater::ManifestComponent component;
        component.install_dir = dir;
        // The path is judged as written, not as resolved: "a\b\..\c" would end at "a\c", well
        // inside the data folder, and is refused all the same.
        EXPECT_TRUE(std::holds_alternative<TargetRefused>(extension_target(kData, "x", component))) << dir;
    }
    // Dots inside a longer name are ordinary characters; it takes a component that is exactly "."
    // or ".." to be refused.
    for (const char* dir : {"..tools", "tools.d/x"}) {
        updater::ManifestComponent component;
        component.install_dir = dir;
        EXPECT_TRUE(std::holds_alternative<std::string>(extension_target(kData, "x", component))) << dir;
    }
    // An id must be one plain folder name, so both separators, a drive and a Windows device name
    // are refused along with the empty and dotted ones.
    for (const std::string id : {"", ".", "..", "a\\b", "a/b", "C:", "con"})
        EXPECT_TRUE(std::holds_alternative<TargetRefused>(module_target(kData, id))) << id;

    publish("ext-evil", "..");
    publish("ext-self", "a\\..");
    // Published so that the id is found in the release; otherwise the module would fail as missing
    // and its target would never be judged.
    publish("module-..");
    install_required_extensions(app_, {"m"}, {{"m", "", "", "", {"evil", "self"}}}, release_, installed_,
                                options_);
    install_game_modules(app_, {".."}, release_, problems_, installed_, options_);
    EXPECT_TRUE(installed_.empty());
    // The one problem is the module's; the two refused extensions add none.
    EXPECT_EQ(problems_.take().size(), 1u);
    EXPECT_EQ(host::fs::read_file(std::string(kData) + "\\config.json"), "{\"gui\":{\"language\":\"ko\"}}");
    EXPECT_EQ(server_.request_count(), 0u);
}

// What a keep-settings uninstall keeps is the user's: an extension placed on
// or below it would clear it before extracting.
TEST_F(GameModules, AnExtensionNeverTakesTheUsersKeptData) {
    const std::string instances = std::string(kData) + "\\instances";
    host::fs::create_dirs(instances + "\\survival");
    host::fs::write_file(instances + "\\survival\\world.dat", "the user's world");

    // Names are compared without regard to case, as Windows does, and a folder below a kept one is
    // refused even if it does not exist yet.
    for (const char* dir : {"instances", "Instances\\survival", "instances/new", "config.json",
                            "CONFIG.JSON.bak", "extensionConfig.json\\x"}) {
        updater::ManifestComponent component;
        component.install_dir = dir;
        const Target target = extension_target(kData, "x", component);
        // ASSERT, because std::get on the next line throws when the variant holds a path.
        ASSERT_TRUE(std::holds_alternative<TargetRefused>(target)) << dir;
        EXPECT_THAT(std::get<TargetRefused>(target).text,
                    testing::HasSubstr("would replace the user's data in " + std::string(kData)));
    }
    // Near misses that stay allowed: a longer name, the same name deeper down, and "config"
    // without its extension.
    for (const char* dir : {"instances-tools", "tools\\instances", "config"}) {
        updater::ManifestComponent component;
        component.install_dir = dir;
        EXPECT_TRUE(std::holds_alternative<std::string>(extension_target(kData, "x", component))) << dir;
    }

    publish("ext-servers", "instances");
    host::log::Capture log;
    install_required_extensions(app_, {"m"}, {{"m", "", "", "", {"servers"}}}, release_, installed_,
                                options_);
    EXPECT_TRUE(installed_.empty());
    EXPECT_EQ(host::fs::read_file(instances + "\\survival\\world.dat"), "the user's world");
    EXPECT_TRUE(log.contains(host::log::Level::Warn,
                             "익스텐션 'servers' 설치 실패: the install_dir 'instances' "
                             "would replace the user's data in " +
                                 instances));
    // publish merely registers files with the server, so a count of zero means the refusal came
    // before any download.
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST(DebugList, QuotesAndEscapesLikeTheLogShowsLists) {
    EXPECT_EQ(debug_list({}), "[]");
    // The input holds a real newline; the expected raw string holds a backslash and an "n", so the
    // list stays on one log line.
    EXPECT_EQ(debug_list({"a", "b \"c\" \\ \n"}), R"(["a", "b \"c\" \\ \n"])");
}

}  // namespace
}  // namespace installer

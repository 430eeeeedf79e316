/*
 * Runs the release commands through a harness whose release fetch is replaced by a scripted one,
 * and checks both the answers and what stays in the shared state. A manifest built here enters
 * through set_fetch, a command stores it, and later commands read it back as the release tag or as
 * a module list made from component names and metadata. fetch_latest_release fetches on each call,
 * while get_available_modules reuses a stored release, so several tests count the fetches. The
 * fetcher has to be set before the first command that needs it. The last tests use a fetch that
 * throws and one that blocks.
 */
#include "installer/commands/release_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "command_harness.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"

namespace {

using shell::Json;
using test_support::CommandHarness;
using test_support::err;
using test_support::ok;

updater::ManifestComponent component(std::optional<Json> meta = std::nullopt) {
    updater::ManifestComponent c;
    c.version = "1.0.0";
    c.asset = "a.zip";
    c.sha256 = std::string(64, '0');
    c.url = "https://example.invalid/a.zip";
    c.meta = std::move(meta);
    return c;
}

updater::ReleaseManifest manifest(std::string version,
                                  std::map<std::string, updater::ManifestComponent> components,
                                  std::optional<std::string> released_at = std::nullopt) {
    updater::ReleaseManifest m;
    m.version = std::move(version);
    m.channel = "stable";
    m.platform = "windows-x64";
    m.released_at = std::move(released_at);
    m.components = std::move(components);
    return m;
}

// A release fetch that answers from a script and counts its calls.
struct ScriptedFetch {
    // The fetcher outlives the call to make() and may be copied or run on another thread. Copies
    // share this one atomic counter through the pointer, as do all fetchers made from the same
    // ScriptedFetch.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    installer::ReleaseFetcher make(installer::FetchResult result) {
        // The result is captured by value and copied out on each call, so repeated fetches give
        // the same answer.
        return [calls = calls, result] {
            ++*calls;
            return result;
        };
    }
};

// A component counts as a module if its name starts with "module-", case-sensitively, and the rest
// is its id, even when empty. "Module-x", "modulex", "ext-a" and "gui" drop out. A metadata value
// of the wrong type is treated as absent, and so is a meta that is an array.
TEST(ModuleList, FromMetaByTheDataModelRules) {
    auto m = manifest(
        "2.0.0", {
                     {"module-beta", component(Json{{"display_name", 5},
                                                    {"game_name", "Beta Game"},
                                                    {"requires_extensions", {"ext-a", 3}}})},
                     {"module-Beta", component(Json{{"display_name", ""},
                                                    {"game_name", "ignored"},
                                                    {"requires_extensions", {"x", "y"}},
                                                    {"icon", "beta.png"},
                                                    {"description", "Upper"}})},
                     {"module-alpha", component(Json{{"requires_extensions", "ext-a"}, {"description", 7}})},
                     {"module-", component()},
                     {"module-meta-array", component(Json::array({"display_name"}))},
                     {"Module-x", component()},
                     {"modulex", component()},
                     {"ext-a", component()},
                     {"gui", component()},
                 });
    std::string listed;
    for (const auto& info : installer::build_module_list(m))
        listed += installer::module_info_json(info).dump() + "\n";
    // The order is that of the map keys, so "Beta" comes before "alpha". The name is display_name
    // if it is a string, else game_name, else the id: beta has the number 5 and becomes "Beta
    // Game", while Beta keeps its empty string. One non-string entry empties the whole extension
    // list, as with "ext-a" and 3.
    EXPECT_EQ(
        listed,
        R"({"id":"","name":"","description":"","icon":"","required_extensions":[]})"
        "\n"
        R"({"id":"Beta","name":"","description":"Upper","icon":"beta.png","required_extensions":["x","y"]})"
        "\n"
        R"({"id":"alpha","name":"alpha","description":"","icon":"","required_extensions":[]})"
        "\n"
        R"({"id":"beta","name":"Beta Game","description":"","icon":"","required_extensions":[]})"
        "\n"
        R"({"id":"meta-array","name":"meta-array","description":"","icon":"","required_extensions":[]})"
        "\n");
}

TEST(ReleaseCommands, FetchLatestReleaseAnswersTheSummaryAndStoresTheManifest) {
    ScriptedFetch fetch;
    CommandHarness h;
    h.set_fetch(fetch.make(manifest("1.4.0", {}, "2026-01-02T03:04:05Z")));
    EXPECT_EQ(h.call("fetch_latest_release"),
              ok(R"({"name":"1.4.0","published_at":"2026-01-02T03:04:05Z","tag":"1.4.0"})"));
    // Read through another command, which shows that the tag was stored and not just answered.
    EXPECT_EQ(Json::parse(h.call("get_installer_state").json)["latest_release_tag"], "1.4.0");
    // Always fetches again.
    EXPECT_EQ(h.call("fetch_latest_release").ok, true);
    // Two fetches for two calls: the stored manifest does not stand in for a new one here.
    EXPECT_EQ(fetch.calls->load(), 2);

    // A new harness starts without a stored release. This manifest has no release time, which is
    // answered as an explicit null and not left out.
    CommandHarness none;
    none.set_fetch(fetch.make(manifest("1.5.0", {})));
    EXPECT_EQ(none.call("fetch_latest_release"), ok(R"({"name":"1.5.0","published_at":null,"tag":"1.5.0"})"));
}

TEST(ReleaseCommands, FailedFetchAnswersTheTextAndKeepsTheState) {
    ScriptedFetch fetch;
    CommandHarness h;
    h.set_fetch(fetch.make(std::string("No release is published for windows-x64")));
    EXPECT_EQ(h.call("fetch_latest_release"), err("No release is published for windows-x64"));
    // The failure before this stored nothing, so this command has no release to build from and
    // answers with the fetch error too.
    EXPECT_EQ(h.call("get_available_modules"), err("No release is published for windows-x64"));
    EXPECT_EQ(Json::parse(h.call("get_installer_state").json)["latest_release_tag"], nullptr);
    EXPECT_TRUE(h.state().read()->available_modules.empty());
}

TEST(ReleaseCommands, ModulesAreFetchedOnceThenServedFromTheStoredRelease) {
    ScriptedFetch fetch;
    CommandHarness h;
    // Given as b, a and answered as a, b, because the components are held in a map sorted by name.
    h.set_fetch(fetch.make(manifest("1.0.0", {{"module-b", component()}, {"module-a", component()}})));
    const auto expected = ok(R"([{"id":"a","name":"a","description":"","icon":"","required_extensions":[]},)"
                             R"({"id":"b","name":"b","description":"","icon":"","required_extensions":[]}])");
    EXPECT_EQ(h.call("get_available_modules"), expected);
    EXPECT_EQ(h.call("get_available_modules"), expected);
    // The first call fetched and stored the release; the second was answered from it.
    EXPECT_EQ(fetch.calls->load(), 1);
    EXPECT_EQ(h.state().read()->available_modules.size(), 2u);
    // get_available_modules stores the whole release, so the tag is known although
    // fetch_latest_release was never called.
    EXPECT_EQ(Json::parse(h.call("get_installer_state").json)["latest_release_tag"], "1.0.0");
}

TEST(ReleaseCommands, NewerReleaseDoesNotRebuildTheModuleList) {
    ScriptedFetch fetch;
    CommandHarness h;
    h.set_fetch(fetch.make(manifest("1.0.0", {{"module-a", component()}})));
    ASSERT_TRUE(h.call("get_available_modules").ok);
    // Replaces the stored release directly, without a command. The module list in the state still
    // holds "a" until the next get_available_modules, which builds it from the stored release and
    // answers "z"; a new fetch would have given "a" again.
    h.state().write()->latest_release = manifest("2.0.0", {{"module-z", component()}});
    EXPECT_EQ(h.state().read()->available_modules.at(0).id, "a");
    EXPECT_EQ(Json::parse(h.call("get_available_modules").json)[0]["id"], "z");
}

TEST(ReleaseCommands, ReleaseWithoutModulesIsAnErrorButStaysStored) {
    ScriptedFetch fetch;
    CommandHarness h;
    h.set_fetch(fetch.make(manifest("3.0.0", {{"gui", component()}, {"ext-a", component()}})));
    EXPECT_EQ(h.call("get_available_modules"), err("No modules are published in the latest release"));
    EXPECT_EQ(h.call("get_available_modules"), err("No modules are published in the latest release"));
    // The second error comes from the stored release. Having no modules does not count as having
    // no release, so nothing is fetched again.
    EXPECT_EQ(fetch.calls->load(), 1);
    EXPECT_EQ(Json::parse(h.call("get_installer_state").json)["latest_release_tag"], "3.0.0");
}

TEST(ReleaseCommands, AThrowingFetchStillAnswersExactlyOnce) {
    host::log::Capture capture;
    CommandHarness h;
    // The return type has to be written out: a body that only throws would be deduced as returning
    // void.
    h.set_fetch([]() -> installer::FetchResult { throw std::runtime_error("resolver exploded"); });
    // start() gives access to the pending request, so its answers can be counted after the first
    // one has arrived.
    auto r = h.start("fetch_latest_release");
    EXPECT_EQ(CommandHarness::answer_of(*r), err("resolver exploded"));
    // Leaves time for a second, late answer, which the count below would then show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(r->answers().size(), 1u);
    EXPECT_TRUE(
        capture.contains(host::log::Level::Error, "command fetch_latest_release failed: resolver exploded"));
}

TEST(ReleaseCommands, BlockedReleaseFetchDoesNotBlockTheStateCommands) {
    std::promise<void> unblock;
    // A shared_future can be copied, so the fetcher can hold its own. A promise cannot be copied,
    // which is why entered is captured by reference.
    std::shared_future<void> unblocked = unblock.get_future().share();
    std::promise<void> entered;
    auto entered_future = entered.get_future();
    // Declared after the promises and so destroyed before them, while the fetcher's reference to
    // entered is still valid.
    CommandHarness h;
    h.set_fetch([&entered, unblocked]() -> installer::FetchResult {
        // A second set_value on the same promise would throw, so this fetcher works for one fetch
        // only.
        entered.set_value();
        unblocked.wait();
        return manifest("9.9.9", {{"module-a", component()}});
    });
    auto pending = h.start("fetch_latest_release");
    // Makes sure the fetch is already inside its wait before the state commands are sent;
    // otherwise they might finish before it had begun.
    entered_future.wait();

    // If the fetch held the state while it waits, this call could not finish, since unblock is set
    // only further down.
    EXPECT_EQ(h.call("set_install_path", Json{{"path", "F:\\T"}}), ok("null"));
    EXPECT_EQ(Json::parse(h.call("get_installer_state").json)["install_path"], "F:\\T");
    // No answer yet, so both state commands were served while the fetch was still waiting.
    EXPECT_TRUE(pending->answers().empty());

    // Has to come before the answer is asked for, because the fetch cannot return until then.
    unblock.set_value();
    EXPECT_EQ(CommandHarness::answer_of(*pending),
              ok(R"({"name":"9.9.9","published_at":null,"tag":"9.9.9"})"));
}

}  // namespace

/*
 * Runs the installer's release fetch against a local HTTPS server: a check request that names the
 * latest version, then a request for that version's signed manifest. The fixture's publish sets
 * both routes and options points the client at the server's origin, CA and key, so a test has to
 * set its routes before it fetches. A fetch yields either a manifest or an error text, and the
 * tests pin both. A derived fixture puts the same fetch behind the wizard's commands to check
 * module listing, caching and error passing.
 */
#include "installer/install/release_fetch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "command_harness.hpp"
#include "fixtures/files.hpp"
#include "fixtures/release_key.hpp"
#include "fixtures/release_server.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/scoped_var.hpp"
#include "updater/json_write.hpp"

namespace {

using shell::Json;
using test_support::CommandHarness;
using test_support::err;
using test_support::ok;

// The asset and URL come from `name`, not from the key the component is listed under, so the two
// may differ: "module-bravo" is built from "racing". Without `meta` the field is left out, not set
// to null.
Json component(std::string name, std::optional<Json> meta = std::nullopt) {
    Json c = {{"version", "1.2.0"},
              {"asset", name + ".zip"},
              {"sha256", std::string(64, 'a')},
              {"url", "https://127.0.0.1/" + name + ".zip"}};
    if (meta)
        c["meta"] = *meta;
    return c;
}

Json release_manifest(Json components, std::string version = "1.2.0") {
    return {{"version", version},
            {"channel", "stable"},
            {"platform", "windows-x64"},
            {"releasedAt", "2026-12-01T08:00:00Z"},
            {"components", std::move(components)}};
}

// A release server with a data folder in a fresh host.
class ReleaseFetch : public ::testing::Test {
  protected:
    // The server offers `version` and serves its manifest signed by `signer`.
    void publish(const Json& manifest, const fixtures::ReleaseKey* signer = nullptr) {
        // Taken from the manifest so that the check reply and the manifest route agree: a manifest
        // of 1.3.0 is served at /v1/updates/manifest/1.3.0.
        const std::string version = manifest["version"];
        server_.route(
            "/v1/updates/check",
            fixtures::Reply::json(200, Json{{"upToDate", false}, {"latest", {{"version", version}}}}.dump()));
        // The signature is made over the canonical text of the manifest alone; the envelope's
        // other fields are outside it. A null signer means key_, whose public half options() gives
        // to the client, so any other key yields a signature that does not match.
        const Json envelope = {
            {"manifest", manifest},
            {"signature", (signer ? signer : &key_)->sign_base64(updater::json::canonical_text(manifest))},
            {"keyId", "tovrane-updater-v1"}};
        server_.route("/v1/updates/manifest/" + version, fixtures::Reply::json(200, envelope.dump()));
    }

    installer::ReleaseFetchOptions options() const {
        return {.base_url = server_.origin(),
                .public_key = key_.public_key_base64(),
                .extra_ca_pem = server_.ca_pem()};
    }
    installer::FetchResult fetch() const { return installer::fetch_release_info(options()); }

    // A success becomes the marker "<manifest>", so a fetch that should have failed shows up as an
    // ordinary text mismatch.
    std::string fetch_error() const {
        auto r = fetch();
        auto* text = std::get_if<std::string>(&r);
        return text ? *text : "<manifest>";
    }

    std::filesystem::path anon_id_file() const { return host_.drive_c() / "data" / "tovrane" / ".anon_id"; }
    std::string read_anon_id() const { return fixtures::read_file(anon_id_file()); }

    // Members are built in this order and destroyed in reverse, so the data folder variable is set
    // after the temporary host exists and ends before it goes.
    fixtures::TempHost host_;
    host::env::ScopedVar data_{"TOVRANE_DATA_DIR", "C:\\data\\tovrane"};
    fixtures::ReleaseServer server_;
    fixtures::ReleaseKey key_;
};

TEST_F(ReleaseFetch, RequestShapeAndTheCreatedClientId) {
    publish(release_manifest({{"gui", component("gui")}}));
    auto result = fetch();
    ASSERT_TRUE(std::holds_alternative<updater::ReleaseManifest>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<updater::ReleaseManifest>(result).version, "1.2.0");

    const std::string id = read_anon_id();
    // The id is a version 4 UUID without dashes: 12 hex digits, the version digit 4, 3 digits, a
    // variant digit from 8 to b, then 15 more, 32 in all. regex_match must cover the whole file,
    // so even a trailing newline would fail.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/updates/check");
    EXPECT_EQ(requests[0].query, "channel=stable&platform=windows-x64&current=0.0.0&client_id=" + id);
    EXPECT_EQ(requests[1].path, "/v1/updates/manifest/1.2.0");
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("User-Agent"), "tovrane-updater/0.1.4");
        EXPECT_EQ(r.header("x-tovrane-client"), "1");
    }

    // The next fetch sends the same id.
    server_.clear_requests();
    fetch();
    EXPECT_EQ(server_.requests().at(0).query,
              "channel=stable&platform=windows-x64&current=0.0.0&client_id=" + id);
}

TEST_F(ReleaseFetch, StoredClientIdIsSentTrimmedAndKept) {
    fixtures::write_file(anon_id_file(), "  abc\r\n");
    publish(release_manifest({{"gui", component("gui")}}));
    fetch();
    EXPECT_EQ(server_.requests().at(0).query,
              "channel=stable&platform=windows-x64&current=0.0.0&client_id=abc");
    // Trimming applies to the value sent; the file keeps its original bytes.
    EXPECT_EQ(read_anon_id(), "  abc\r\n");
}

TEST_F(ReleaseFetch, OutcomeTexts) {
    // A null `latest` means that nothing is published, and its text lacks the "Failed to fetch
    // release" prefix of the failures below.
    server_.route("/v1/updates/check", fixtures::Reply::json(200, R"({"upToDate":false,"latest":null})"));
    EXPECT_EQ(fetch_error(), "No release is published for windows-x64");

    server_.route("/v1/updates/check", fixtures::Reply::text(503, "busy"));
    EXPECT_EQ(fetch_error(), "Failed to fetch release: relay returned 503");

    fixtures::ReleaseKey other;
    publish(release_manifest({{"gui", component("gui")}}), &other);
    EXPECT_EQ(fetch_error(), "Failed to fetch release: manifest signature does not match");

    Json wrong_platform = release_manifest({{"gui", component("gui")}});
    // Changed before publish signs the manifest, so the signature matches and the fetch gets as
    // far as the platform check.
    wrong_platform["platform"] = "linux-x64";
    publish(wrong_platform);
    EXPECT_EQ(fetch_error(), "Failed to fetch release: manifest is for linux-x64, expected windows-x64");
}

TEST(ReleaseClientOptions, TheInstallersClientSetUp) {
    const auto o = installer::release_client_options({});
    EXPECT_EQ(o.user_agent, "tovrane-updater/0.1.4");
    EXPECT_EQ(o.default_headers, (updater::http::Headers{{"x-tovrane-client", "1"}}));
    EXPECT_EQ(o.timeout, std::chrono::milliseconds(20'000));
    EXPECT_TRUE(o.extra_ca_pem.empty());
    EXPECT_EQ(installer::ReleaseFetchOptions().base_url, updater::release_base_url());
    EXPECT_EQ(installer::ReleaseFetchOptions().public_key, updater::release_public_key());
}

// Trusting another certificate authority or signing key is a test build's
// seam only: the product program carries none of the code that would.
TEST(ReleaseClientOptions, TheProductProgramCannotTrustAnotherCaOrKey) {
    const std::string product = fixtures::read_file(TOVRANE_INSTALLER_EXE);
    const std::string tests = fixtures::read_file("/proc/self/exe");
    // An empty read would let the absence checks below pass without looking at anything.
    ASSERT_FALSE(product.empty());
    for (const char* marker :
         {"PEM_read_bio_X509", "X509_STORE_add_cert", "no certificate in the extra CA text"}) {
        EXPECT_EQ(product.find(marker), std::string::npos) << marker;
        EXPECT_NE(tests.find(marker), std::string::npos) << marker;  // the check would see it
    }
}

TEST_F(ReleaseFetch, AServerThatNeverAnswersEndsWithTheTimeOutText) {
    auto stalled = fixtures::Reply::json(200, "{}");
    stalled.stall_before_head = fixtures::kStallForever;
    server_.route("/v1/updates/check", stalled);
    auto o = options();
    o.timeout = std::chrono::milliseconds(1500);  // the product waits 20 seconds
    auto result = installer::fetch_release_info(o);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    const std::string& text = std::get<std::string>(result);
    // Only the start of the text is compared, because the rest of the URL carries a client id
    // generated for this run.
    EXPECT_TRUE(
        text.starts_with("Failed to fetch release: relay request failed: error sending request for url (" +
                         server_.origin() + "/v1/updates/check?channel=stable&platform=windows-x64"))
        << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

// The two wizard commands end to end against the server.
class ReleaseCommandsOverHttps : public ReleaseFetch {
  protected:
    // The base fixture is complete by now, so options() can read the server's origin. The lambda
    // keeps a copy of the options, but each call of it makes a new fetch.
    ReleaseCommandsOverHttps() {
        harness_.set_fetch([o = options()] { return installer::fetch_release_info(o); });
    }
    CommandHarness harness_;
};

TEST_F(ReleaseCommandsOverHttps, ModulesFromMetaAndCaching) {
    // Only keys that start with "module-" become modules, and the rest of the key is the id. The
    // list comes out in id order, although bravo stands before alpha here.
    publish(release_manifest({
        {"gui", component("gui")},
        {"ext-kilo", component("ext-kilo")},
        {"module-bravo", component("racing", Json{{"display_name", "Bravo Racing"},
                                                  {"game_name", "Bravo"},
                                                  {"description", "Dedicated server"},
                                                  {"icon", "bravo.png"},
                                                  {"requires_extensions", {"kilo", "lima"}}})},
        {"module-alpha", component("alpha", Json{{"display_name", nullptr},
                                                 {"game_name", "Alpha Survival"},
                                                 {"requires_extensions", {"kilo", 1}}})},
        {"module-charlie", component("charlie")},
    }));
    // alpha's null display_name falls back to game_name, and its requires_extensions, which mixes
    // a string with a number, gives an empty list instead of just kilo. charlie has no meta, so
    // its id serves as the name.
    const auto expected =
        ok(R"([{"id":"alpha","name":"Alpha Survival","description":"","icon":"","required_extensions":[]},)"
           R"({"id":"bravo","name":"Bravo Racing","description":"Dedicated server","icon":"bravo.png",)"
           R"("required_extensions":["kilo","lima"]},)"
           R"({"id":"charlie","name":"charlie","description":"","icon":"","required_extensions":[]}])");
    EXPECT_EQ(harness_.call("get_available_modules"), expected);
    // One fetch costs two requests, check and manifest, so an unchanged count after the next call
    // proves that nothing was sent.
    EXPECT_EQ(server_.request_count(), 2u);
    EXPECT_EQ(harness_.call("get_available_modules"), expected);
    EXPECT_EQ(server_.request_count(), 2u);  // served from the stored release

    EXPECT_EQ(harness_.call("fetch_latest_release"),
              ok(R"({"name":"1.2.0","published_at":"2026-12-01T08:00:00Z","tag":"1.2.0"})"));
    EXPECT_EQ(server_.request_count(), 4u);  // always fetches
}

TEST_F(ReleaseCommandsOverHttps, ErrorsReachThePageUnchanged) {
    // Here `latest` is missing, not null as in OutcomeTexts, and the text is the same.
    server_.route("/v1/updates/check", fixtures::Reply::json(200, R"({"upToDate":false})"));
    EXPECT_EQ(harness_.call("get_available_modules"), err("No release is published for windows-x64"));
    EXPECT_EQ(harness_.call("fetch_latest_release"), err("No release is published for windows-x64"));

    // The prefix is case-sensitive, so Module-x is no module. The new text also shows that the
    // failures above were not kept: the command fetched again.
    publish(release_manifest({{"gui", component("gui")}, {"Module-x", component("x")}}, "1.3.0"));
    EXPECT_EQ(harness_.call("get_available_modules"), err("No modules are published in the latest release"));
    // The release is stored even though listing its modules failed.
    EXPECT_EQ(Json::parse(harness_.call("get_installer_state").json)["latest_release_tag"], "1.3.0");
}

}  // namespace

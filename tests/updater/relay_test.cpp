/*
 * Runs check_for_update against a fixture release server and compares both its result and the
 * requests the server recorded with what is expected. A check asks /v1/updates/check first and
 * then, if the answer names or implies a release, fetches a signed manifest envelope. Each test
 * sets its routes before calling check(), and reads failures through error_text(). Routes and
 * recorded requests stay in the server for the whole test, so the loops over cases replace the
 * check route for each row, and clear the requests where they count them.
 */
#include "updater/relay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/ready.hpp"
#include "fixtures/release_key.hpp"
#include "fixtures/release_server.hpp"
#include "fixtures/temp_host.hpp"
#include "updater/json_write.hpp"
#include "updater/product.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using fixtures::Reply;
using ::testing::StartsWith;

// The default platform is the one check() asks for, so passing another yields a signed manifest
// that fails the platform test. The component's address lies in the reserved .invalid domain,
// which does not resolve: these tests end at the manifest and download no component.
json::Value manifest_json(const std::string& version, const std::string& platform = "windows-x64") {
    return json::Value{{"version", version},
                       {"channel", "stable"},
                       {"platform", platform},
                       {"components",
                        {{"gui",
                          {{"version", version},
                           {"asset", "gui.zip"},
                           {"sha256", std::string(64, 'a')},
                           {"url", "https://example.invalid/gui.zip"}}}}}};
}

// Supplies a server, a signing key and a client that fit together. Tests that need a different
// address, timeout or set of certificates take their own RelayClient from relay() and change that
// one, which leaves the shared default alone.
class RelayTest : public ::testing::Test {
  protected:
    // Built as the release fetch builds it.
    RelayClient relay(std::chrono::milliseconds timeout = fixtures::kReadyTimeout) const {
        http::ClientOptions o;
        o.user_agent = std::string(kUpdaterUserAgent);
        o.default_headers = {{"x-tovrane-client", "1"}};
        // The default is generous for busy machines; the stall test passes 1500 ms so that it ends
        // soon.
        o.timeout = timeout;
        // Lets the client accept certificates issued under this server's CA. A client that must
        // also reach a second server needs that server's PEM added.
        o.extra_ca_pem = server.ca_pem();
        return RelayClient{server.origin(), std::make_shared<http::Client>(o)};
    }

    // The signature covers the canonical text of the manifest, not the envelope's bytes, so the
    // layout dump() gives the envelope does not affect it.
    std::string envelope(const json::Value& manifest) const {
        return json::Value{{"manifest", manifest},
                           {"signature", key.sign_base64(json::canonical_text(manifest))},
                           {"keyId", "tovrane-updater-v1"}}
            .dump();
    }

    // Channel and platform are fixed here. Passing null for `with` selects the default relay.
    UpdateCheckResult check(std::string_view current, std::string_view client_id = "anon-1",
                            const RelayClient* with = nullptr) {
        // Made on first use and kept, so later checks in the same test share one HTTP client.
        if (!default_relay)
            default_relay = relay();
        // The public half of the key that envelope() signs with; manifests built by that helper
        // therefore verify.
        return check_for_update(with ? *with : *default_relay, "stable", "windows-x64", current, client_id,
                                key.public_key_base64());
    }

    // Flattens the three possible results into one string, so that a table needs a single expected
    // text. A found release gives no version here; tests that care read it from the
    // AvailableRelease itself.
    static std::string error_text(const UpdateCheckResult& r) {
        if (const auto* e = std::get_if<ManifestError>(&r))
            return fmt_manifest_error(*e);
        return std::holds_alternative<NoRelease>(r) ? "<no release>" : "<release>";
    }

    // Declared before default_relay, so it is destroyed after it: the client goes first, its
    // server last.
    fixtures::ReleaseServer server;
    fixtures::ReleaseKey key;
    std::optional<RelayClient> default_relay;
};

TEST_F(RelayTest, CheckRequestShape) {
    // An answer without `latest` and with upToDate false ends the check, which is why each case
    // below expects exactly one request.
    server.route("/v1/updates/check", Reply::json(200, R"({"upToDate":false})"));
    // A version that is blank after trimming is sent as 0.0.0, but any other goes out untrimmed: "
    // 1.2.3 " becomes "+1.2.3+". The values are form-encoded: a space turns into "+", é into its
    // two UTF-8 bytes %C3%A9 and "~" into %7E, while "*", "-", "." and "_" stay as they are.
    const struct {
        std::string current, client_id, query;
    } cases[] = {
        {"", "3f1c-77", "channel=stable&platform=windows-x64&current=0.0.0&client_id=3f1c-77"},
        {"   ", "x", "channel=stable&platform=windows-x64&current=0.0.0&client_id=x"},
        {" 1.2.3 ", "x", "channel=stable&platform=windows-x64&current=+1.2.3+&client_id=x"},
        {"1.2.3", "a b&c=d/\xC3\xA9+~*-._",
         "channel=stable&platform=windows-x64&current=1.2.3&client_id=a+b%26c%3Dd%2F%C3%A9%2B%7E*-._"},
    };
    for (const auto& c : cases) {
        server.clear_requests();
        EXPECT_TRUE(std::holds_alternative<NoRelease>(check(c.current, c.client_id))) << c.current;
        const auto reqs = server.requests();
        // Must stop the test on failure, since reqs[0] is read next.
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "GET");
        EXPECT_EQ(reqs[0].path, "/v1/updates/check");
        EXPECT_EQ(reqs[0].query, c.query);
        // Spelled out rather than built from kUpdaterUserAgent, so a change to that constant has
        // to be repeated here.
        EXPECT_EQ(reqs[0].header("user-agent"), "tovrane-updater/0.1.4");
        EXPECT_EQ(reqs[0].header("x-tovrane-client"), "1");
    }
}

TEST_F(RelayTest, ReleaseChoiceAndManifestAddress) {
    fixtures::ReleaseServer second;  // another host serving the manifest
    second.put_file("/m/2.0.0.json", envelope(manifest_json("2.0.0")));
    server.put_file("/v1/updates/manifest/2.1.0", envelope(manifest_json("2.1.0")));
    server.put_file("/v1/updates/manifest/1.2.0", envelope(manifest_json("1.2.0")));
    // A failure other than 404, to show that it stays an error even when the answer says upToDate.
    server.route("/v1/updates/manifest/9.9.9", Reply::text(500, ""));
    auto second_relay = relay();
    // The lambda copies the options of the old client before the assignment replaces it. The
    // joined PEM text holds both CAs, because one client talks to both servers within a single
    // check.
    second_relay.http = std::make_shared<http::Client>([&] {
        http::ClientOptions o = second_relay.http->options();
        o.extra_ca_pem = server.ca_pem() + second.ca_pem();
        return o;
    }());

    struct Case {
        std::string name;
        std::string answer;
        std::string current;
        std::string outcome;                 // "<release> VERSION", "<no release>" or the error text
        std::vector<std::string> requested;  // paths after the check, on the server named first
    };
    const std::string other = second.url("/m/2.0.0.json");
    // An offered `latest` is used whatever upToDate says. With upToDate true and nothing offered,
    // a release is made up from a current version that is not empty: "1.2.0" leads to a fetch of
    // /v1/updates/manifest/1.2.0. A 404 for the manifest means no release when upToDate is true
    // and an error when it is false, on either server. A 500 is reported in spite of upToDate.
    const Case cases[] = {
        {"manifestUrl on a second server",
         R"({"upToDate":false,"latest":{"version":"2.0.0","manifestUrl":")" + other + R"("}})",
         "",
         "<release> 2.0.0",
         {"second:/m/2.0.0.json"}},
        {"latest without manifestUrl",
         R"({"upToDate":false,"latest":{"version":"2.1.0"}})",
         "",
         "<release> 2.1.0",
         {"/v1/updates/manifest/2.1.0"}},
        {"latest wins over upToDate",
         R"({"upToDate":true,"latest":{"version":"2.1.0"}})",
         "1.0.0",
         "<release> 2.1.0",
         {"/v1/updates/manifest/2.1.0"}},
        {"made-up release",
         R"({"upToDate":true})",
         "1.2.0",
         "<release> 1.2.0",
         {"/v1/updates/manifest/1.2.0"}},
        {"made-up release, 404",
         R"({"upToDate":true,"latest":null})",
         "1.3.0",
         "<no release>",
         {"/v1/updates/manifest/1.3.0"}},
        {"made-up release, 500",
         R"({"upToDate":true})",
         "9.9.9",
         "relay returned 500",
         {"/v1/updates/manifest/9.9.9"}},
        {"offered, 404, upToDate false",
         R"({"upToDate":false,"latest":{"version":"3.0.0"}})",
         "",
         "relay returned 404",
         {"/v1/updates/manifest/3.0.0"}},
        {"offered, 404, upToDate true",
         R"({"upToDate":true,"latest":{"version":"3.0.0"}})",
         "",
         "<no release>",
         {"/v1/updates/manifest/3.0.0"}},
        {"offered at another address, 404",
         R"({"upToDate":false,"latest":{"version":"3.0.0","manifestUrl":")" + second.url("/none") + R"("}})",
         "",
         "relay returned 404",
         {"second:/none"}},
        {"offered at another address, 404, upToDate",
         R"({"upToDate":true,"latest":{"version":"3.0.0","manifestUrl":")" + second.url("/none") + R"("}})",
         "",
         "<no release>",
         {"second:/none"}},
        {"nothing offered", R"({"upToDate":false})", "1.0.0", "<no release>", {}},
        {"nothing offered, latest null", R"({"upToDate":false,"latest":null})", "1.0.0", "<no release>", {}},
        {"up to date without a version", R"({"upToDate":true})", "", "<no release>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both servers outlive the row, so requests of the row before would otherwise show up in
        // `seen`.
        server.clear_requests();
        second.clear_requests();
        server.route("/v1/updates/check", Reply::json(200, c.answer));
        const auto result = check(c.current, "anon-1", &second_relay);
        if (const auto* found = std::get_if<AvailableRelease>(&result)) {
            EXPECT_EQ("<release> " + found->latest.version, c.outcome);
            EXPECT_EQ(found->manifest.version, found->latest.version);
        } else {
            EXPECT_EQ(error_text(result), c.outcome);
        }
        std::vector<std::string> seen;
        const auto reqs = server.requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs[0].path, "/v1/updates/check");
        // Starts at 1 because request 0 is the check itself, tested above.
        for (std::size_t i = 1; i < reqs.size(); ++i) seen.push_back(reqs[i].path);
        // Appending the second server's requests loses the order between the two servers. That
        // does no harm while a row expects at most one fetch after the check.
        for (const auto& r : second.requests()) seen.push_back("second:" + r.path);
        // Comparing the whole list also proves that nothing else was fetched; the rows with an
        // empty list expect the check alone.
        EXPECT_EQ(seen, c.requested);
    }
}

// Three spaces count as blank for the query, which sends 0.0.0, but not as empty when a release is
// made up, so the version keeps its spaces all the way into the manifest address.
TEST_F(RelayTest, MadeUpReleaseKeepsTheCurrentVersionAsPassed) {
    server.route("/v1/updates/check", Reply::json(200, R"({"upToDate":true})"));
    // Registered with plain spaces, although the request is recorded as %20%20%20. In a path a
    // space is percent-encoded, unlike the "+" used in the query.
    server.put_file("/v1/updates/manifest/   ", envelope(manifest_json("   ")));
    const auto result = check("   ");
    const auto* found = std::get_if<AvailableRelease>(&result);
    ASSERT_NE(found, nullptr) << error_text(result);
    EXPECT_EQ(found->latest.version, "   ");
    // A made-up release carries a version and nothing else.
    EXPECT_FALSE(found->latest.manifest_url);
    EXPECT_FALSE(found->latest.is_critical);
    EXPECT_FALSE(found->latest.notes || found->latest.released_at || found->latest.channel);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query, "channel=stable&platform=windows-x64&current=0.0.0&client_id=anon-1");
    EXPECT_EQ(reqs[1].path, "/v1/updates/manifest/%20%20%20");
}

// Values are passed on without being judged: "yesterday" is accepted as a date and "beta" as the
// channel although stable was asked for. Unknown keys such as "extra" are ignored. A repeated key
// inside `notes` keeps its last value, whereas a repeated field of the answer itself is an error,
// as DecodingTheAnswers shows.
TEST_F(RelayTest, OfferedReleaseIsCarriedOverUninterpreted) {
    server.route(
        "/v1/updates/check",
        Reply::json(
            200,
            R"({"upToDate":false,"extra":[1,2],"latest":{"version":"2.1.0","isCritical":true,)"
            R"("notes":{"en":"first","de":"x","en":"last"},"releasedAt":"yesterday","channel":"beta"}})"));
    server.put_file("/v1/updates/manifest/2.1.0", envelope(manifest_json("2.1.0")));
    const auto result = check("");
    const auto* found = std::get_if<AvailableRelease>(&result);
    ASSERT_NE(found, nullptr) << error_text(result);
    EXPECT_TRUE(found->latest.is_critical);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(found->latest.notes, (std::map<std::string, std::string>{{"de", "x"}, {"en", "last"}}));
    EXPECT_EQ(found->latest.released_at, "yesterday");
    EXPECT_EQ(found->latest.channel, "beta");
    EXPECT_EQ(found->manifest.components.at("gui").asset, "gui.zip");
}

// The versions "nokey", "null" and "arm" serve only as path parts that lead the check to a
// particular envelope.
TEST_F(RelayTest, DecodingTheAnswers) {
    server.put_file("/v1/updates/manifest/2.0.0", envelope(manifest_json("2.0.0")));
    // Lacks keyId. The signature is not a real one either, but the missing field is what gets
    // reported, so decoding fails before the signature matters.
    const std::string bad_key = json::Value{{"manifest", manifest_json("2.0.0")}, {"signature", "x"}}.dump();
    server.route("/v1/updates/manifest/nokey", Reply::json(200, bad_key));
    // Properly signed over the text "null", so the failure comes from turning the manifest into a
    // ReleaseManifest. That message therefore has no "error decoding response body" part and no
    // position.
    server.route("/v1/updates/manifest/null",
                 Reply::json(200, json::Value{{"manifest", nullptr},
                                              {"signature", key.sign_base64("null")},
                                              {"keyId", "tovrane-updater-v1"}}
                                      .dump()));
    // Signed correctly and well formed, so the platform is the only thing left to refuse.
    server.route("/v1/updates/manifest/arm",
                 Reply::json(200, envelope(manifest_json("2.0.0", "windows-arm64"))));

    const std::string bad = "malformed relay response: error decoding response body: ";
    // Positions count from 1. A repeated key is reported at its closing quote: in
    // {"upToDate":false,"upToDate":true} the second key fills columns 19 to 28, hence column 28. A
    // missing field is reported at the closing brace, column 15 for {"latest":null}. Null stands
    // for absent in the optional texts but is refused for the booleans. In the array form fields
    // go by position: [false] may leave out `latest`, while [] lacks the required first one.
    const struct {
        std::string answer, outcome;
    } cases[] = {
        {"", bad + "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
                   "literal at line 1 column 1"},
        {"   \n", bad + "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
                        "literal at line 2 column 1"},
        {R"({"upToDate":null})", bad + "invalid type: null, expected a boolean at line 1 column 17"},
        {R"({"latest":null})", bad + "missing field `upToDate` at line 1 column 15"},
        {R"({"upToDate":false,"upToDate":true})", bad + "duplicate field `upToDate` at line 1 column 28"},
        {"{\"upToDate\":true,\n \"latest\":{\"version\":\"2.0.0\",\n  \"version\":\"2.0.1\"}}",
         bad + "duplicate field `version` at line 3 column 11"},
        {R"({"upToDate":false} x)",
         bad + "syntax error while parsing value - invalid literal; last read: '\"upToDate\":false} x'; "
               "expected end of input at line 1 column 20"},
        {R"({"upToDate":true,"latest":{"version":"2.0.0","isCritical":null}})",
         bad + "invalid type: null, expected a boolean at line 1 column 63"},
        {R"({"upToDate":true,"latest":{"version":"2.0.0","notes":{"en":5}}})",
         bad + "invalid type: integer `5`, expected a string at line 1 column 61"},
        // Accepted forms: nulls as absent, unknown keys, the array form.
        {R"({"upToDate":false,"latest":{"version":"2.0.0","manifestUrl":null,"notes":null,"releasedAt":null,"channel":null},"x":{}})",
         "<release>"},
        {R"([false,["2.0.0",null,false]])", "<release>"},
        {R"([false])", "<no release>"},
        {R"([])", bad + "invalid length 0, expected struct CheckResponse with 2 elements at line 1 column 2"},
        // The envelope: every key required; null counts as present for `manifest`.
        {R"({"upToDate":false,"latest":{"version":"nokey"}})",
         bad + "missing field `keyId` at line 1 column "},
        {R"({"upToDate":false,"latest":{"version":"null"}})",
         "malformed relay response: invalid type: null, expected struct ReleaseManifest"},
        {R"({"upToDate":false,"latest":{"version":"arm"}})",
         "manifest is for windows-arm64, expected windows-x64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        server.route("/v1/updates/check", Reply::json(200, c.answer));
        const auto result = check("");
        // An expected text ending in "column " is only a prefix, as the number after it depends on
        // the length of the generated envelope.
        if (c.outcome.ends_with("column ")) {
            EXPECT_THAT(error_text(result), StartsWith(c.outcome));
        } else {
            EXPECT_EQ(error_text(result), c.outcome);
        }
    }
}

TEST_F(RelayTest, RequestFailuresAndStatuses) {
    // A 404 from the check address itself is an error, unlike a 404 for a manifest when upToDate
    // is true.
    server.route("/v1/updates/check", Reply::text(404, "no such endpoint"));
    EXPECT_EQ(error_text(check("1.0.0")), "relay returned 404");
    server.route("/v1/updates/check", Reply::text(503, ""));
    EXPECT_EQ(error_text(check("1.0.0")), "relay returned 503");

    // A manifest address that is not absolute is refused by the client.
    server.route("/v1/updates/check",
                 Reply::json(200, R"({"upToDate":true,"latest":{"version":"2.0.0","manifestUrl":"/v1/m"}})"));
    EXPECT_EQ(error_text(check("1.0.0")), "relay request failed: builder error: relative URL without a base");

    RelayClient relative = relay();
    // A base address without a scheme fails in the same way as the relative manifestUrl above,
    // this time on the check request itself.
    relative.base_url = "releases.example";
    EXPECT_EQ(error_text(check("", "x", &relative)),
              "relay request failed: builder error: relative URL without a base");

    // Time-out against a stalling server (20 s in the product, shorter here).
    Reply stall;
    // Nothing is sent, not even the response head, so the client's own timeout has to end the
    // request.
    stall.stall_before_head = fixtures::kStallForever;
    server.route("/v1/updates/check", stall);
    const RelayClient quick = relay(1500ms);
    EXPECT_EQ(error_text(check("", "x", &quick)),
              "relay request failed: error sending request for url (" + server.url("/v1/updates/check") +
                  "?channel=stable&platform=windows-x64&current=0.0.0&client_id=x): operation timed out");
}

TEST_F(RelayTest, AnswersAreCappedAtEightMebibytes) {
    const std::string json = R"({"upToDate":false})";
    // The answer is 18 bytes long, so 8388590 spaces bring the body to exactly 8388608 bytes,
    // which is still accepted; the next route adds one more and is refused. Trailing spaces are
    // valid JSON white space, so size alone decides.
    server.route("/fits/v1/updates/check",
                 Reply::json(200, json + std::string(kRelayAnswerLimit - json.size(), ' ')));
    server.route("/over/v1/updates/check",
                 Reply::json(200, json + std::string(kRelayAnswerLimit - json.size() + 1, ' ')));
    Reply unsized = Reply::json(200, json + std::string(kRelayAnswerLimit, ' '));
    // Without an announced length the client cannot refuse up front and has to count the bytes as
    // they arrive.
    unsized.send_length = false;
    server.route("/unsized/v1/updates/check", unsized);

    RelayClient r = relay();
    // The check path is appended to base_url, so a prefix is enough to pick one of the three
    // routes on the same server.
    r.base_url = server.url("/fits");
    EXPECT_EQ(error_text(check("", "x", &r)), "<no release>");
    for (const char* base : {"/over", "/unsized"}) {
        r.base_url = server.url(base);
        const std::string text = error_text(check("", "x", &r));
        // The query string lies between the two matched ends and is left unchecked.
        EXPECT_THAT(text, StartsWith("malformed relay response: request or response body error for url (" +
                                     server.url(base) + "/v1/updates/check?"));
        EXPECT_THAT(text, ::testing::EndsWith("): response body is larger than 8388608 bytes"));
    }
}

TEST_F(RelayTest, ManifestAddressOfAnotherSchemeIsRefusedUnread) {
    fixtures::TempDir dir;
    const auto file = dir.path() / "envelope.json";
    // The temporary stream is closed at the end of this statement, so the whole envelope is on
    // disk before the check runs.
    std::ofstream(file) << envelope(manifest_json("2.0.0"));  // would verify if it were read
    const std::string file_url = "file://" + file.string();
    server.route("/v1/updates/check",
                 Reply::json(200, R"({"upToDate":true,"latest":{"version":"2.0.0","manifestUrl":")" +
                                      file_url + R"("}})"));
    // With upToDate true a 404 would pass as no release, but a refused scheme is still reported as
    // an error.
    EXPECT_EQ(error_text(check("")),
              "relay request failed: builder error for url (" + file_url + "): URL scheme is not allowed");

    // Nor through a redirect from the release server.
    server.route("/redirect", Reply::redirect(302, file_url));
    // The manifest address itself is acceptable this time; only the redirect's target has the
    // refused scheme, and the error names that target.
    server.route("/v1/updates/check",
                 Reply::json(200, R"({"upToDate":true,"latest":{"version":"2.0.0","manifestUrl":")" +
                                      server.url("/redirect") + R"("}})"));
    EXPECT_EQ(error_text(check("")),
              "relay request failed: builder error for url (" + file_url + "): URL scheme is not allowed");
    // Shows that the first hop was really made, so the refusal came from following the redirect.
    EXPECT_EQ(server.requests().back().path, "/redirect");
}

}  // namespace
}  // namespace updater

// The HTTP client's rules, the same on every system and run by both builds
// against the same servers (http_test_server.hpp): statuses, bodies and
// their ends, the redirect policy, refused addresses and headers, the size
// limits of heads and bodies, the total time-out and the stall rule, TLS
// verification, and the kinds and texts of the errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http_test_server.hpp"
#include "updater/http_client.hpp"

namespace http = updater::http;
using namespace std::chrono_literals;

namespace {

const fixtures::HttpTestServer& server() {
    // The tests below take their addresses from this one object, through url(), origin() and
    // value(), so a path such as "/body" means the same answer in each of them.
    return fixtures::HttpTestServer::get();
}

// A client built once the servers run (so that it trusts their CA).
http::Client client(http::ClientOptions options = {}) {
    server();
    // A request that hangs thus ends as an error after a minute instead of blocking the run. Tests
    // that set just stall_timeout get this total limit too; it is twenty times their 3 s window,
    // so the stall rule is the one that ends their transfers.
    if (!options.timeout)
        options.timeout = 60s;
    return http::Client(std::move(options));
}

// The error a call throws; fails the test when it throws none.
template <class F>
http::Error error_of(F&& call) {
    // Just http::Error is caught. An exception of another type leaves this function and fails the
    // test as an unexpected exception, so a wrong error type cannot pass for the expected one.
    try {
        call();
    } catch (const http::Error& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    // ADD_FAILURE does not leave the function, so a value is still needed here. No test in this
    // file expects the kind Decode, so the comparisons that follow fail as well and cannot hide
    // the missing error.
    return http::Error(http::Error::Kind::Decode, std::nullopt, "none");
}

// A space becomes "+" and a literal plus becomes "%2B", which keeps the two apart for the
// receiver. Bytes outside ASCII are encoded one at a time, so a two-byte character gives two
// escapes.
TEST(FormUrlencode, KeepsUnreservedAndEncodesEverythingElse) {
    struct Case {
        std::string value, encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        {"+&=?/#%~!'()", "%2B%26%3D%3F%2F%23%25%7E%21%27%28%29"},
        {"\xC3\xA9\xE2\x82\xAC", "%C3%A9%E2%82%AC"},  // é€ as UTF-8 bytes, upper-case hex
        {"\n\t", "%0A%09"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::form_urlencode({{"k", c.value}}), "k=" + c.encoded) << c.value;
    // Names are encoded by the same rules as values, an empty value keeps its "=", and the pairs
    // stay in the order given.
    EXPECT_EQ(http::form_urlencode({{"a b", "1"}, {"c", ""}, {"d", "2"}}), "a+b=1&c=&d=2");
}

TEST(StatusText, ReasonPhraseOrUnknown) {
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(200), "200 OK");
    EXPECT_EQ(http::status_text(401), "401 Unauthorized");
    // A code without a registered phrase still shows its number, so the text remains useful in a
    // message.
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

// A 404 or 503 is an ordinary answer here: get() returns a response with its status and body, and
// the caller has to look at the status. The final path shows that url() names the address reached
// after redirects, not the one asked for.
TEST(HttpClient, AnswersStatusesBodiesAndLengths) {
    struct Case {
        const char* path;
        std::uint16_t status;
        std::string body;
        // No value means the server announced no length; 0 means it announced an empty body. The
        // rows for "/no-length" and "/missing" keep the two cases apart.
        std::optional<std::uint64_t> length;
        const char* final_path;
    };
    const Case cases[] = {
        {"/body", 200, "hello from linux", 16, "/body"},
        {"/no-length", 200, "hello from linux", std::nullopt, "/no-length"},
        {"/short-length", 200, "12345", 5, "/short-length"},
        {"/missing", 404, "", 0, "/missing"},
        {"/status/503", 503, "try later", 9, "/status/503"},
        {"/redirect/relative", 200, "hello from linux", 16, "/body"},
        {"/redirect/absolute", 200, "hello from linux", 16, "/body"},
    };
    const auto c = client();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto r = c.get(server().url(k.path));
        EXPECT_EQ(r.status(), k.status);
        EXPECT_EQ(r.content_length(), k.length);
        EXPECT_EQ(r.url(), server().url(k.final_path));
        // The limit of 1 << 20 is 1048576 bytes, far above the longest body in the table (16
        // bytes), so it plays no part in these cases.
        EXPECT_EQ(r.read_all(1 << 20), k.body);
    }
}

TEST(HttpClient, HeaderLookupTakesTheLastValueIgnoringCase) {
    // The client is a temporary, destroyed at the end of this statement, while the response is
    // still read below. A response must therefore stay usable after its client is gone.
    auto r = client().get(server().url("/body"));
    EXPECT_EQ(r.header("x-twice"), "two");
    EXPECT_EQ(r.header("X-TWICE"), "two");
    EXPECT_EQ(r.header("content-length"), "16");
    // A header that did not arrive gives no value, which differs from one that arrived empty.
    EXPECT_EQ(r.header("x-none"), std::nullopt);
}

TEST(HttpClient, SendsQueryDefaultHeadersAndUserAgent) {
    http::ClientOptions options;
    options.user_agent = "tovrane-updater/0.1.4";
    options.default_headers = {{"x-tovrane-client", "1"}, {"x-replaced", "default"}};
    const auto c = client(options);
    // The address already carries a query, so the pairs must be joined to it with "&" and not with
    // a second "?". The existing "pre=1" goes through unchanged while "c&d" is encoded to "c%26d",
    // or its "&" would start a new pair.
    auto r = c.get(server().url("/headers?pre=1"), {{"a b", "c&d"}, {"r", "\xC3\xA9"}},
                   {{"X-Replaced", "mine"}, {"X-Empty", ""}});
    // This one is an ASSERT because the body of any other answer need not be JSON, and the parsing
    // below would then throw and hide the real cause.
    ASSERT_EQ(r.status(), 200);
    EXPECT_EQ(r.url(), server().url("/headers?pre=1&a+b=c%26d&r=%C3%A9"));
    const auto seen = nlohmann::json::parse(r.read_all(1 << 20));
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["query"], "pre=1&a+b=c%26d&r=%C3%A9");
    // "X-Replaced" and the default "x-replaced" differ in case, so the client has to match names
    // without regard to case when it lets a request's header replace a default one.
    const auto& h = seen["headers"];
    EXPECT_EQ(h["user-agent"], "tovrane-updater/0.1.4");
    EXPECT_EQ(h["x-tovrane-client"], "1");
    EXPECT_EQ(h["x-replaced"], "mine");  // the request's own value wins
    EXPECT_EQ(h["x-empty"], "");         // sent, with an empty value
    EXPECT_FALSE(h.contains("cookie"));

    // Without a user agent of its own the client sends none.
    const auto bare = nlohmann::json::parse(client().get(server().url("/headers")).read_all(1 << 20));
    EXPECT_FALSE(bare["headers"].contains("user-agent"));
}

TEST(HttpClient, PostsJsonAndFollowsRedirectsOfAPostAsBrowsersDo) {
    const auto c = client();
    // "/echo" returns the posted body and reports the request's content type in x-content-type, so
    // both can be checked from the response alone.
    auto echo = c.post_json(server().url("/echo"), R"({"a":1})");
    EXPECT_EQ(echo.header("x-content-type"), "application/json");
    EXPECT_EQ(echo.read_all(1 << 20), R"({"a":1})");
    // A body goes out without a "100-continue" round trip first.
    const auto posted = nlohmann::json::parse(c.post_json(server().url("/headers"), "{}").read_all(1 << 20));
    EXPECT_EQ(posted["method"], "POST");
    EXPECT_FALSE(posted["headers"].contains("expect"));

    // 307 repeats the POST with its body; 303 turns it into a GET.
    auto kept = c.post_json(server().url("/redirect/keep"), R"({"b":2})");
    EXPECT_EQ(kept.url(), server().url("/echo"));
    EXPECT_EQ(kept.read_all(1 << 20), R"({"b":2})");
    auto turned = c.post_json(server().url("/redirect/post"), R"({"c":3})");
    const auto seen = nlohmann::json::parse(turned.read_all(1 << 20));
    EXPECT_EQ(seen["method"], "GET");
    // The body is dropped with the change to GET, so the header that described it has to go too.
    EXPECT_FALSE(seen["headers"].contains("content-type"));
}

TEST(HttpClient, RefusedRedirectsAndUnusableAddresses) {
    const std::string port = server().origin().substr(server().origin().rfind(':') + 1);
    struct Case {
        std::string url;
        http::Headers headers;
        http::Error::Kind kind;
        std::string message;
    };
    // A refused redirect is reported with the address it pointed to, not the one requested.
    // Addresses that cannot be parsed give messages without a "for url" part, while a bad header
    // is reported with the otherwise valid address of its request.
    const Case cases[] = {
        {server().url("/redirect/ftp"),
         {},
         http::Error::Kind::Builder,
         "builder error for url (ftp://localhost/file): URL scheme is not allowed"},
        {server().url("/redirect/file"),
         {},
         http::Error::Kind::Builder,
         "builder error for url (file:///etc/passwd): URL scheme is not allowed"},
        // A request that starts on https stays there: the client id travels
        // in the query.
        {server().url("/redirect/http"),
         {},
         http::Error::Kind::Builder,
         "builder error for url (http://localhost:" + port + "/body): URL scheme is not allowed"},
        {server().url("/redirect/loop"),
         {},
         http::Error::Kind::Redirect,
         "error following redirect for url (" + server().url("/redirect/loop") + "): too many redirects"},
        {"ftp://localhost/x",
         {},
         http::Error::Kind::Builder,
         "builder error for url (ftp://localhost/x): URL scheme is not allowed"},
        {"file:///etc/hostname",
         {},
         http::Error::Kind::Builder,
         "builder error for url (file:///etc/hostname): URL scheme is not allowed"},
        {"smb://server/share/x",
         {},
         http::Error::Kind::Builder,
         "builder error for url (smb://server/share/x): URL scheme is not allowed"},
        {"localhost/x", {}, http::Error::Kind::Builder, "builder error: relative URL without a base"},
        {"/v1/updates/check", {}, http::Error::Kind::Builder, "builder error: relative URL without a base"},
        {"https://", {}, http::Error::Kind::Builder, "builder error: No host part in the URL"},
        {"https://exa mple.test/", {}, http::Error::Kind::Builder, "builder error: Bad hostname"},
        {server().url("/body"),
         {{"X-A", "a\r\nX-B: b"}},
         http::Error::Kind::Builder,
         "builder error for url (" + server().url("/body") + "): failed to parse header value"},
        {server().url("/body"),
         {{"Bad Name", "v"}},
         http::Error::Kind::Builder,
         "builder error for url (" + server().url("/body") + "): invalid HTTP header name"},
    };
    const auto c = client();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.url);
        // The refusal has to come out of get() itself: no response is read here, so an error put
        // off until the body is read would count as no error.
        const auto e = error_of([&] { c.get(k.url, {}, k.headers); });
        EXPECT_EQ(e.kind(), k.kind);
        EXPECT_EQ(e.message(), k.message);
        EXPECT_FALSE(e.is_timeout());
    }
    // Default headers belong to no single request, so they are checked when the client is built.
    // No get() is made in this case, and the message accordingly names no address.
    http::ClientOptions injected;
    injected.default_headers = {{"x-a", "1\r\nInjected: 1"}};
    EXPECT_EQ(error_of([&] { client(injected); }).message(), "builder error: failed to parse header value");
}

TEST(HttpClient, BodyLimitHoldsWithAndWithoutAnAnnouncedLength) {
    const auto c = client();
    // The limit is inclusive: the 16-byte body passes with a limit of 16 and fails with 15.
    // "/body" announces its length and "/no-length" does not, yet both must give the same error
    // text.
    for (const char* path : {"/body", "/no-length"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(c.get(server().url(path)).read_all(16), "hello from linux");  // exactly the limit
        auto r = c.get(server().url(path));
        const auto e = error_of([&] { r.read_all(15); });
        EXPECT_EQ(e.kind(), http::Error::Kind::Body);
        EXPECT_EQ(e.message(), "request or response body error for url (" + server().url(path) +
                                   "): response body is larger than 15 bytes");
    }
    // A body that never ends, at line speed, ends there too.
    auto endless = c.get(server().url("/endless"));
    // With no announced length there is nothing to compare with the limit beforehand, so
    // read_all() has to count what arrives and stop the transfer itself. Waiting for the end of
    // the body would mean waiting for the 60 s time-out.
    EXPECT_EQ(endless.content_length(), std::nullopt);
    EXPECT_EQ(error_of([&] { endless.read_all(1 << 20); }).message(),
              "request or response body error for url (" + server().url("/endless") +
                  "): response body is larger than 1048576 bytes");
}

TEST(HttpClient, LargeBodyArrivesWholeInChunks) {
    auto r = client().get(server().url("/large"));
    const auto size = std::stoull(server().value("LARGE_SIZE"));
    EXPECT_EQ(r.content_length(), size);
    std::uint64_t received = 0;
    int chunks = 0;
    // The sizes of the chunks are not fixed, so the test relies on their sum alone. More than one
    // call shows that the body is handed over in pieces and not collected first.
    r.read_chunks([&](std::string_view chunk) {
        received += chunk.size();
        ++chunks;
    });
    EXPECT_EQ(received, size);
    EXPECT_GT(chunks, 1);
}

TEST(HttpClient, ChunkHandlerErrorsEndTheTransferAndPassThrough) {
    auto r = client().get(server().url("/large"));
    int calls = 0;
    // The handler's exception must reach the caller with its own type, not wrapped in an
    // http::Error, so that a failed write can be told from a failed transfer. "/large" arrives in
    // several chunks, so a single call proves that nothing more was delivered after the throw.
    EXPECT_THROW(r.read_chunks([&](std::string_view) {
        ++calls;
        throw std::runtime_error("disk full");
    }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

TEST(HttpClient, ConnectionClosedBeforeTheAnnouncedLengthIsABodyError) {
    // The head is complete, so get() succeeds and the announced 1000 bytes can be read from it.
    // The loss shows up when the body is read, and it must be an error there, or a truncated
    // download would pass for a whole one.
    auto r = client().get(server().url("/cut"));
    EXPECT_EQ(r.content_length(), 1000u);
    const auto e = error_of([&] { r.read_all(1 << 20); });
    EXPECT_EQ(e.kind(), http::Error::Kind::Body);
    EXPECT_TRUE(
        e.message().starts_with("request or response body error for url (" + server().url("/cut") + "): "))
        << e.message();
}

TEST(HttpClient, StallRuleEndsASilentTransferButNotASlowOne) {
    // The rule covers the whole request: its window leaves a busy machine
    // time for the connection and the head.
    http::ClientOptions options;
    options.stall_timeout = 3s;
    const auto c = client(options);

    // Silent before the head: the request fails; silent after it: the body.
    const auto head = error_of([&] { c.get(server().url("/stall-head")); });
    EXPECT_EQ(head.kind(), http::Error::Kind::Request);
    EXPECT_EQ(head.message(), "error sending request for url (" + server().url("/stall-head") +
                                  "): stalled: less than 1 byte per second arrived for 3 seconds");
    EXPECT_TRUE(head.is_timeout());
    auto silent = c.get(server().url("/stall-body"));
    const auto body = error_of([&] { silent.read_all(1 << 20); });
    EXPECT_EQ(body.kind(), http::Error::Kind::Body);
    EXPECT_EQ(body.message(), "request or response body error for url (" + server().url("/stall-body") +
                                  "): stalled: less than 1 byte per second arrived for 3 seconds");
    EXPECT_TRUE(body.is_timeout());

    // Five bytes a second keep a 1-byte rule content, also after a pause
    // between head and body (not measured), ...
    auto slow = c.get(server().url("/trickle"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(slow.read_all(100), "012345678901234567890123456789");

    // ... but not a 20-byte one.
    options.stall_rate = 20;
    auto strict = client(options).get(server().url("/trickle"));
    const auto e = error_of([&] { strict.read_all(100); });
    EXPECT_EQ(e.message(), "request or response body error for url (" + server().url("/trickle") +
                               "): stalled: less than 20 bytes per second arrived for 3 seconds");
}

TEST(HttpClient, TotalTimeOutCoversHeadAndBody) {
    http::ClientOptions options;
    options.timeout = 3s;  // time for the connection and the head on a busy machine
    const auto c = client(options);
    const auto head = error_of([&] { c.get(server().url("/stall-head")); });
    EXPECT_EQ(head.kind(), http::Error::Kind::Request);
    EXPECT_EQ(head.message(),
              "error sending request for url (" + server().url("/stall-head") + "): operation timed out");
    EXPECT_TRUE(head.is_timeout());

    // Silent, or moving but too slowly to end in time (thirty bytes in six seconds).
    for (const char* path : {"/stall-body", "/trickle"}) {
        SCOPED_TRACE(path);
        // Each request gets its own three seconds. The same client has already used up that time
        // on "/stall-head", and a limit counted per client would make this get() fail before there
        // is a body to test.
        auto r = c.get(server().url(path));
        const auto body = error_of([&] { r.read_all(1 << 20); });
        EXPECT_EQ(body.kind(), http::Error::Kind::Body);
        EXPECT_EQ(body.message(),
                  "request or response body error for url (" + server().url(path) + "): operation timed out");
        EXPECT_TRUE(body.is_timeout());
    }
}

// Bytes that keep trickling in hold off neither rule, wherever they come:
// in the head, before there is an answer, or in a chunk-size line that never
// ends, before there is a body byte.
TEST(HttpClient, ATrickledHeadOrChunkLineEndsByTheStallRuleAndTheTimeOut) {
    // The two rules are kept apart so that the cause in the message is unambiguous: the first
    // client has the 60 s total limit from client(), far beyond its window, and the second sets no
    // stall_timeout.
    http::ClientOptions stall;
    stall.stall_timeout = 3s;
    stall.stall_rate = 20;
    http::ClientOptions total;
    total.timeout = 3s;
    const struct {
        http::ClientOptions options;
        std::string cause;
    } rules[] = {
        {stall, "stalled: less than 20 bytes per second arrived for 3 seconds"},
        {total, "operation timed out"},
    };
    const struct {
        const char* path;
        http::Error::Kind kind;
    } answers[] = {
        {"/trickle-head", http::Error::Kind::Request},
        {"/trickle-chunk-line", http::Error::Kind::Body},
    };
    for (const auto& rule : rules) {
        const auto c = client(rule.options);
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(answer.path) + ": " + rule.cause);
            const std::string url = server().url(answer.path);
            // Both calls share one lambda because either may throw: get() when the head does not
            // finish, read_all() when the chunk line does not. The expected kind, Request or Body,
            // then tells which stage failed.
            const auto e = error_of([&] { c.get(url).read_all(1 << 20); });
            EXPECT_EQ(e.kind(), answer.kind);
            EXPECT_EQ(e.message(),
                      std::string(http::kind_phrase(answer.kind)) + " for url (" + url + "): " + rule.cause);
            EXPECT_TRUE(e.is_timeout());
        }
    }
}

TEST(HttpClient, TlsIsRefusedForAnUntrustedCaOrAnotherName) {
    const auto c = client();
    for (const char* key : {"UNTRUSTED_ORIGIN", "WRONG_NAME_ORIGIN"}) {
        SCOPED_TRACE(key);
        // These origins belong to separate servers, so the path is appended by hand; url() would
        // lead to the main one. The same kind of client reaches the main server in the other
        // tests, which rules out its own set-up as the reason for the refusal.
        const std::string url = server().value(key) + "/body";
        const auto e = error_of([&] { c.get(url); });
        EXPECT_EQ(e.kind(), http::Error::Kind::Request);
        EXPECT_FALSE(e.is_timeout());
        EXPECT_TRUE(e.message().starts_with("error sending request for url (" + url + "): ")) << e.message();
#ifdef _WIN32
        // The product's own text, not the system's (whose language varies).
        EXPECT_NE(e.message().find("(os error 12"), std::string::npos) << e.message();
#endif
    }
}

TEST(HttpClient, FailuresBeforeAnAnswerNameTheirCause) {
    const auto c = client();
    // Port 1 on loopback: nothing listens there.
    const auto refused = error_of([&] { c.get("https://localhost:1/x"); });
    EXPECT_EQ(refused.kind(), http::Error::Kind::Request);
    EXPECT_FALSE(refused.is_timeout());
#ifdef _WIN32
    EXPECT_EQ(refused.message(),
              "error sending request for url (https://localhost:1/x): a connection with the "
              "server could not be established (os error 12029)");
#else
    EXPECT_TRUE(refused.message().starts_with("error sending request for url (https://localhost:1/x): "))
        << refused.message();
#endif
    // An oversized head counts as a failed request, not as a body error, because get() has no
    // response to return.
    const auto head = error_of([&] { c.get(server().url("/big-head")); });
    EXPECT_EQ(head.kind(), http::Error::Kind::Request);
    EXPECT_EQ(head.message(),
              "error sending request for url (" + server().url("/big-head") + "): response header too large");
}

// The client is const and shared without a lock, so get() must keep the state of each request
// apart from that of the others.
TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
    const auto c = client();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The index is copied because the loop changes it while the thread runs. The client and
        // the counter are taken by reference, which holds because the threads are joined before
        // either goes out of scope.
        threads.emplace_back([&, i] {
            for (int j = 0; j < 4; ++j) {
                // Each request carries a query of its own, such as "3-2", which needs no encoding.
                // An answer that reached the wrong thread would show another query and not be
                // counted.
                const auto q = std::to_string(i) + "-" + std::to_string(j);
                const auto seen =
                    nlohmann::json::parse(c.get(server().url("/headers"), {{"v", q}}).read_all(1 << 20));
                if (seen["query"] == "v=" + q)
                    ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Eight threads with four requests each make 32. The joins above come first, so the count is
    // final when it is read.
    EXPECT_EQ(good.load(), 32);
}

}  // namespace

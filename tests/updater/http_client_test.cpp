#include "updater/http_client.hpp"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "fixtures/ready.hpp"
#include "fixtures/release_server.hpp"

namespace updater::http {
namespace {

using namespace std::chrono_literals;
using fixtures::Reply;

ClientOptions options(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                      std::string user_agent = {}, Headers default_headers = {}) {
    ClientOptions o;
    o.timeout = timeout;
    o.user_agent = std::move(user_agent);
    o.default_headers = std::move(default_headers);
    return o;
}

Client client_for(const fixtures::ReleaseServer& server, ClientOptions o = {}) {
    o.extra_ca_pem = server.ca_pem();
    return Client(std::move(o));
}

template <class F>
Error error_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return Error(Error::Kind::Builder, std::nullopt, "none");
}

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
    for (const auto& c : cases) EXPECT_EQ(form_urlencode({{"k", c.value}}), "k=" + c.encoded) << c.value;
    EXPECT_EQ(form_urlencode({{"a b", "1"}, {"c", ""}, {"d", "2"}}), "a+b=1&c=&d=2");
}

TEST(StatusText, ReasonPhraseOrUnknown) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(HttpClient, SendsQueryDefaultHeadersAndUserAgent) {
    fixtures::ReleaseServer server;
    server.route("/x", Reply::json(200, R"({"a":1})"));
    const auto client = client_for(
        server, options(std::nullopt, "tovrane-updater/0.1.4", {{"x-tovrane-client", "1"}, {"x-two", "d"}}));
    auto response = client.get(server.url("/x?pre=1"), {{"q", "a b"}, {"r", "é"}}, {{"x-two", "request"}});
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.content_length(), 7u);
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(response.read_all(1024), R"({"a":1})");

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/x");
    EXPECT_EQ(reqs[0].query, "pre=1&q=a+b&r=%C3%A9");
    EXPECT_EQ(reqs[0].header("user-agent"), "tovrane-updater/0.1.4");
    EXPECT_EQ(reqs[0].header("x-tovrane-client"), "1");
    EXPECT_EQ(reqs[0].header("x-two"), "request");  // the request's own value wins
}

TEST(HttpClient, PostsJsonWithoutUserAgentWhenNoneIsSet) {
    fixtures::ReleaseServer server({.tls = false});  // the daemon's API is plain HTTP
    server.route("POST", "/api/daemon/shutdown",
                 [](const fixtures::RecordedRequest&) { return Reply::text(202, ""); });
    Client client(options(fixtures::kReadyTimeout));
    auto response = client.post_json(server.url("/api/daemon/shutdown"), "{}", {{"X-Tovrane-Token", ""}});
    EXPECT_EQ(response.status(), 202);
    EXPECT_EQ(response.content_length(), 0u);
    EXPECT_EQ(response.read_all(10), "");

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, "{}");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_EQ(reqs[0].header("x-tovrane-token"), "");  // sent, with an empty value
    EXPECT_FALSE(reqs[0].header("user-agent").has_value());
    EXPECT_FALSE(reqs[0].header("expect").has_value());
}

TEST(HttpClient, RefusesUnusableAddressesAndHeadersBeforeSending) {
    fixtures::ReleaseServer server;
    const auto client = client_for(server);
    struct Case {
        std::string url;
        Headers headers;
        std::string message;
    };
    const Case cases[] = {
        {"/v1/updates/check", {}, "builder error: relative URL without a base"},
        {"file:///etc/hostname",
         {},
         "builder error for url (file:///etc/hostname): URL scheme is not allowed"},
        {"smb://server/share/x",
         {},
         "builder error for url (smb://server/share/x): URL scheme is not allowed"},
        {"ftp://127.0.0.1/x", {}, "builder error for url (ftp://127.0.0.1/x): URL scheme is not allowed"},
        {"https://", {}, "builder error: No host part in the URL"},
        {server.url("/h"),
         {{"X-Tovrane-Token", "abc\ndef"}},
         "builder error for url (" + server.url("/h") + "): failed to parse header value"},
        {server.url("/h"),
         {{"Bad Name", "v"}},
         "builder error for url (" + server.url("/h") + "): invalid HTTP header name"},
    };
    for (const auto& c : cases) {
        const auto e = error_of([&] { client.get(c.url, {}, c.headers); });
        EXPECT_EQ(e.kind(), Error::Kind::Builder) << c.url;
        EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(server.request_count(), 0u);

    EXPECT_EQ(error_of([] {
                  Client(options(std::nullopt, "", {{"x-a", "1\r\nInjected: 1"}}));
              }).message(),
              "builder error: failed to parse header value");
}

TEST(HttpClient, FollowsRedirectsOnlyToHttpAndHttps) {
    fixtures::ReleaseServer server;
    auto with_body = Reply::redirect(302, "/b");
    with_body.body = "<a href=/b>moved</a>";  // a followed redirect's body is not the answer's
    server.route("/a", with_body);
    server.route("/b", Reply::redirect(301, server.url("/c")));
    server.route("/c", Reply::text(200, "here"));
    server.route("/to-file", Reply::redirect(302, "file:///etc/passwd"));
    server.route("/loop", Reply::redirect(302, "/loop"));
    const auto client = client_for(server);

    auto ok = client.get(server.url("/a"));
    EXPECT_EQ(ok.status(), 200);
    EXPECT_EQ(ok.url(), server.url("/c"));
    EXPECT_EQ(ok.read_all(100), "here");

    auto e = error_of([&] { client.get(server.url("/to-file")); });
    EXPECT_EQ(e.kind(), Error::Kind::Builder);
    EXPECT_EQ(e.message(), "builder error for url (file:///etc/passwd): URL scheme is not allowed");

    e = error_of([&] { client.get(server.url("/loop")); });
    EXPECT_EQ(e.kind(), Error::Kind::Redirect);
    EXPECT_EQ(e.message(),
              "error following redirect for url (" + server.url("/loop") + "): too many redirects");
}

// The client id travels in the query: an https request must never be
// redirected into clear text.
TEST(HttpClient, AnHttpsRequestFollowsRedirectsToHttpsOnly) {
    fixtures::ReleaseServer server;
    fixtures::ReleaseServer plain({.tls = false});
    plain.route("/c", Reply::text(200, "in clear"));
    server.route("/down", Reply::redirect(302, plain.url("/c") + "?client_id=x"));
    const auto client = client_for(server);
    const auto e = error_of([&] { client.get(server.url("/down")); });
    EXPECT_EQ(e.kind(), Error::Kind::Builder);
    EXPECT_EQ(e.message(),
              "builder error for url (" + plain.url("/c") + "?client_id=x): URL scheme is not allowed");
    EXPECT_EQ(plain.request_count(), 0u);

    // A request that starts on http may still go to https.
    plain.route("/up", Reply::redirect(302, server.url("/c")));
    server.route("/c", Reply::text(200, "secure"));
    auto ok = client.get(plain.url("/up"));
    EXPECT_EQ(ok.read_all(100), "secure");
}

TEST(HttpClient, AnOversizedHeadIsNamedAsSuch) {
    fixtures::ReleaseServer server;
    for (const auto& [path, headers] :
         std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>{
             {"/one", {{"X-Big", std::string(300 * 1024, 'h')}}},
             {"/many",
              std::vector<std::pair<std::string, std::string>>(3000, {"X-Some", std::string(100, 'm')})}}) {
        auto reply = Reply::text(200, "x");
        for (const auto& h : headers) reply.headers.push_back(h);
        server.route(path, reply);
        const auto e = error_of([&] { client_for(server).get(server.url(path)); });
        EXPECT_EQ(e.kind(), Error::Kind::Request) << path;
        EXPECT_EQ(e.message(),
                  "error sending request for url (" + server.url(path) + "): response header too large");
    }
}

// Wine's certificate check refuses an ECDSA signature with a half shorter
// than 32 bytes, about one in 128: the test servers' certificates, which the
// Windows tests trust under Wine, must never carry one.
TEST(TestServerCertificates, EverySignatureHalfHasItsFullLength) {
    std::vector<std::unique_ptr<fixtures::ReleaseServer>> servers;
    for (int i = 0; i < 400; ++i) servers.push_back(std::make_unique<fixtures::ReleaseServer>());
    for (const auto& server : servers) {
        BIO* bio = BIO_new_mem_buf(server->ca_pem().data(), static_cast<int>(server->ca_pem().size()));
        X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        ASSERT_NE(ca, nullptr);
        const ASN1_BIT_STRING* signature = nullptr;
        X509_get0_signature(&signature, nullptr, ca);
        const unsigned char* der = ASN1_STRING_get0_data(signature);
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
        ASSERT_NE(sig, nullptr);
        EXPECT_EQ(BN_num_bytes(ECDSA_SIG_get0_r(sig)), 32);
        EXPECT_EQ(BN_num_bytes(ECDSA_SIG_get0_s(sig)), 32);
        ECDSA_SIG_free(sig);
        X509_free(ca);
    }
}

TEST(HttpClient, NeverTrustsAnUnknownCertificate) {
    fixtures::ReleaseServer server;
    server.route("/x", Reply::text(200, "secret"));
    Client client(ClientOptions{});  // the system's CAs only
    const auto e = error_of([&] { client.get(server.url("/x")); });
    EXPECT_EQ(e.kind(), Error::Kind::Request);
    EXPECT_TRUE(e.message().starts_with("error sending request for url (" + server.url("/x") + "): "))
        << e.message();
    EXPECT_EQ(server.request_count(), 0u);

    // Another test CA does not do either.
    fixtures::ReleaseServer other;
    const auto wrong_ca = client_for(other);
    EXPECT_EQ(error_of([&] { wrong_ca.get(server.url("/x")); }).kind(), Error::Kind::Request);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, ConnectionFailureIsARequestError) {
    std::string url;
    {
        fixtures::ReleaseServer gone;
        url = gone.url("/x");
    }
    Client client(options(2s));
    const auto e = error_of([&] { client.get(url); });
    EXPECT_EQ(e.kind(), Error::Kind::Request);
    EXPECT_TRUE(e.message().starts_with("error sending request for url (" + url + "): ")) << e.message();
}

TEST(HttpClient, TotalTimeoutCoversTheHeadAndTheBody) {
    fixtures::ReleaseServer server;
    Reply before;
    before.stall_before_head = fixtures::kStallForever;
    server.route("/head", before);
    Reply after = Reply::text(200, "partial body");
    after.piece_size = 4;
    after.piece_pause = fixtures::kStallForever;
    server.route("/body", after);
    // The body stall must come after the head: the time-out leaves room for a
    // TLS handshake on a machine loaded by the parallel test run.
    const auto client = client_for(server, options(5s));

    auto e = error_of([&] { client.get(server.url("/head")); });
    EXPECT_EQ(e.kind(), Error::Kind::Request);
    EXPECT_TRUE(e.is_timeout());
    EXPECT_EQ(e.message(),
              "error sending request for url (" + server.url("/head") + "): operation timed out");

    auto response = client.get(server.url("/body"));
    EXPECT_EQ(response.status(), 200);
    e = error_of([&] { response.read_all(100); });
    EXPECT_EQ(e.kind(), Error::Kind::Body);
    EXPECT_EQ(e.message(),
              "request or response body error for url (" + server.url("/body") + "): operation timed out");
}

TEST(HttpClient, BodyReadsStreamAndCheckTheirEnd) {
    fixtures::ReleaseServer server;
    const std::string big(3 * 1024 * 1024 + 7, 'x');
    server.route("/big", Reply::text(200, big));
    Reply unsized = Reply::text(200, "no length given");
    unsized.send_length = false;
    server.route("/unsized", unsized);
    Reply cut = Reply::text(200, std::string(1000, 'y'));
    cut.cut_after = 10;
    server.route("/cut", cut);
    server.route("/status", Reply::text(503, "busy"));
    const auto client = client_for(server);

    std::size_t total = 0, chunks = 0;
    auto r = client.get(server.url("/big"));
    r.read_chunks([&](std::string_view c) {
        total += c.size();
        ++chunks;
    });
    EXPECT_EQ(total, big.size());
    EXPECT_GT(chunks, 1u);

    auto u = client.get(server.url("/unsized"));
    EXPECT_EQ(u.content_length(), std::nullopt);
    EXPECT_EQ(u.read_all(100), "no length given");

    auto c = client.get(server.url("/cut"));
    EXPECT_EQ(c.content_length(), 1000u);
    const auto e = error_of([&] { c.read_all(2000); });
    EXPECT_EQ(e.kind(), Error::Kind::Body);
    EXPECT_TRUE(
        e.message().starts_with("request or response body error for url (" + server.url("/cut") + "): "));

    auto s = client.get(server.url("/status"));
    EXPECT_EQ(s.status(), 503);
    EXPECT_EQ(s.read_all(100), "busy");
}

TEST(HttpClient, WholeBodyReadsHaveASizeCap) {
    fixtures::ReleaseServer server;
    server.route("/eight", Reply::text(200, "12345678"));
    Reply unsized = Reply::text(200, "123456789");
    unsized.send_length = false;
    server.route("/nine", unsized);
    const auto client = client_for(server);
    EXPECT_EQ(client.get(server.url("/eight")).read_all(8), "12345678");
    const auto e = error_of([&] { client.get(server.url("/nine")).read_all(8); });
    EXPECT_EQ(e.message(), "request or response body error for url (" + server.url("/nine") +
                               "): response body is larger than 8 bytes");
}

TEST(HttpClient, ChunkHandlerErrorsEndTheTransferAndPassThrough) {
    fixtures::ReleaseServer server;
    server.route("/big", Reply::text(200, std::string(4 * 1024 * 1024, 'z')));
    const auto client = client_for(server);
    auto r = client.get(server.url("/big"));
    EXPECT_THROW(r.read_chunks([](std::string_view) { throw std::runtime_error("disk full"); }),
                 std::runtime_error);
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
    fixtures::ReleaseServer server;
    server.route("/n", [](const fixtures::RecordedRequest& req) { return Reply::text(200, req.query); });
    const auto client = client_for(server, options(fixtures::kReadyTimeout));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int j = 0; j < 4; ++j) {
                const auto q = std::to_string(i) + "-" + std::to_string(j);
                if (client.get(server.url("/n"), {{"v", q}}).read_all(100) == "v=" + q)
                    ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 32);
    EXPECT_EQ(server.request_count(), 32u);
}

}  // namespace
}  // namespace updater::http

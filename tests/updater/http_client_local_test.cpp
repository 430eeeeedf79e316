// The HTTP client against the in-process server, which records what arrives:
// what only the Linux build can show (the exact request bytes, the test-trust
// switch, a single header line beyond libcurl's own limit, plain HTTP). The
// client's rules themselves are tested by both builds in http_client_test.cpp.
#include "updater/http_client.hpp"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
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

// A variable of this process's own environment, put back afterwards.
class ScopedProcessVar {
  public:
    ScopedProcessVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedProcessVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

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

TEST(HttpClientLocal, PostsJsonWithoutUserAgentWhenNoneIsSet) {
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

// The texts of refusals are the shared suite's (http_client_test.cpp); here
// the recording server shows that a refused request sends nothing at all.
TEST(HttpClientLocal, RefusesUnusableAddressesAndHeadersBeforeSending) {
    fixtures::ReleaseServer server;
    const auto client = client_for(server);
    const std::pair<std::string, Headers> cases[] = {
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", {}},
        {server.url("/h"), {{"X-Tovrane-Token", "abc\ndef"}}},
        {server.url("/h"), {{"Bad Name", "v"}}},
    };
    for (const auto& [url, headers] : cases)
        EXPECT_EQ(error_of([&] { client.get(url, {}, headers); }).kind(), Error::Kind::Builder) << url;
    EXPECT_EQ(server.request_count(), 0u);
}

// The client id travels in the query: an https request must never be
// redirected into clear text.
TEST(HttpClientLocal, AnHttpsRequestFollowsRedirectsToHttpsOnly) {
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

TEST(HttpClientLocal, AnOversizedHeadIsNamedAsSuch) {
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

TEST(HttpClientLocal, NeverTrustsAnUnknownCertificate) {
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

// Requests take the proxy the environment names, as every other program on
// the machine does.
TEST(HttpClientLocal, RequestsGoThroughTheEnvironmentsProxy) {
    fixtures::ReleaseServer proxy({.tls = false});
    proxy.route("GET", "http://updates.tovrane.invalid/v1/x",
                [](const fixtures::RecordedRequest&) { return Reply::text(200, "from the proxy"); });
    const ScopedProcessVar http_proxy("http_proxy", proxy.origin().c_str());
    const ScopedProcessVar no_proxy("no_proxy", nullptr);
    const ScopedProcessVar no_proxy_upper("NO_PROXY", nullptr);
    Client client(options(fixtures::kReadyTimeout));
    EXPECT_EQ(client.get("http://updates.tovrane.invalid/v1/x").read_all(100), "from the proxy");
    const auto reqs = proxy.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "http://updates.tovrane.invalid/v1/x");
}

}  // namespace
}  // namespace updater::http

// This suite links the product's libraries, with the product's trust: what a
// test build may be pointed at (a certificate authority, release address or
// signing key of its own), the product refuses before any request is sent.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "fixtures/release_key.hpp"
#include "fixtures/release_server.hpp"
#include "fixtures/temp_host.hpp"
#include "installer/install/component_install.hpp"
#include "installer/install/release_fetch.hpp"
#include "updater/http_client.hpp"
#include "updater/product.hpp"

namespace {

// The refusal comes out of the constructor as an Error of kind Builder, before there is a client
// that could connect. FAIL() is fatal and returns from the test if nothing is thrown.
TEST(ProductTrust, AClientRefusesACertificateAuthorityOfItsOwn) {
    fixtures::ReleaseServer server;
    updater::http::ClientOptions options;
    options.extra_ca_pem = server.ca_pem();
    try {
        updater::http::Client client(options);
        FAIL() << "the product's client took another certificate authority";
    } catch (const updater::http::Error& e) {
        EXPECT_EQ(e.kind(), updater::http::Error::Kind::Builder);
    }
    // Default options must still build a client, which ties the refusal above to extra_ca_pem and
    // not to the constructor as such.
    EXPECT_NO_THROW(updater::http::Client(updater::http::ClientOptions{}));
}

TEST(ProductTrust, TheReleaseFetchTakesOnlyTheBuiltInServerKeyAndTrust) {
    fixtures::TempHost host;
    fixtures::ReleaseServer server;
    const fixtures::ReleaseKey key;
    const std::string builtin_url(updater::release_base_url());
    const std::string builtin_key(updater::release_public_key());
    struct Case {
        const char* name;
        installer::ReleaseFetchOptions options;
    };
    // The first two cases replace one value and keep the built-in other one, so address and key
    // are each refused on their own; the third replaces both and adds the authority.
    const Case cases[] = {
        {"another server", {.base_url = server.origin(), .public_key = builtin_key}},
        {"another key", {.base_url = builtin_url, .public_key = key.public_key_base64()}},
        {"all of a test server's",
         {.base_url = server.origin(),
          .public_key = key.public_key_base64(),
          .extra_ca_pem = server.ca_pem()}},
    };
    for (const auto& c : cases) {
        const auto result = installer::fetch_release_info(c.options);
        // Stops the test before std::get, which would throw bad_variant_access if the result were
        // not an error text.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
        EXPECT_EQ(std::get<std::string>(result),
                  "Failed to fetch release: this build fetches from its own release server only")
            << c.name;
    }
    // Read after the loop, so a single request from either case addressed to this server would
    // show.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(updater::release_origin_trusted(builtin_url, builtin_key));
}

}  // namespace

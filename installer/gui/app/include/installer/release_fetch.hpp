#pragma once
// This header differs between the product and its test build
// (TOVRANE_TEST_TRUST): a source compiled once for both must not include it.
#ifdef TOVRANE_TRUST_NEUTRAL
#error "a source that sees the test-trust switch belongs among its library's test-trust sources"
#endif

// The installer's one conversation with the release server: a release-server
// client set up the installer's way, the update check for the stable channel
// as a client with nothing installed, and the verified manifest of the latest
// release or the text the wizard shows.
#include <chrono>
#include <string>
#include <string_view>

#include "installer/release_commands.hpp"
#include "updater/http_client.hpp"
#include "updater/product.hpp"

namespace installer {

inline constexpr std::string_view kReleaseChannel = "stable";
inline constexpr std::string_view kReleasePlatform = "windows-x64";
inline constexpr std::string_view kClientHeader = "x-tovrane-client";

// How to fetch. The product always uses the built-in release address and
// signing key. Test builds (TOVRANE_TEST_TRUST, set only for test targets and
// a test build of the program) may point the fetch at a local server with its
// own key and certificate authority; the product has no such members.
struct ReleaseFetchOptions {
#ifdef TOVRANE_TEST_TRUST
    std::string base_url{updater::release_base_url()};
    std::string public_key{updater::release_public_key()};
    // PEM certificates trusted besides the system's.
    std::string extra_ca_pem;
#endif
    // The whole request, connection to end of body.
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
};

// The HTTP client settings of the release fetch: user agent
// "tovrane-updater/0.1.4", the header "x-tovrane-client: 1", the time-out.
updater::http::ClientOptions release_client_options(const ReleaseFetchOptions& options);

// "No release is published for windows-x64", or "Failed to fetch release: {}"
// with the update check's error, or the verified manifest. Reads (or creates)
// ".anon_id" in the data folder on every call; takes no lock.
FetchResult fetch_release_info(const ReleaseFetchOptions& options = {});

}  // namespace installer

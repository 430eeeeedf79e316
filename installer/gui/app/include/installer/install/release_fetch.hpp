#pragma once

// The installer's one conversation with the release server: a release-server
// client set up the installer's way, the update check for the stable channel
// as a client with nothing installed, and the verified manifest of the latest
// release or the text the wizard shows.
#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "updater/http_client.hpp"
#include "updater/manifest.hpp"
#include "updater/product.hpp"

namespace installer {

inline constexpr std::string_view kReleaseChannel = "stable";
inline constexpr std::string_view kReleasePlatform = "windows-x64";
inline constexpr std::string_view kClientHeader = "x-tovrane-client";

// How to fetch. The product always uses the built-in release address and
// signing key and the system's certificate authorities: its trust, linked in
// (updater/product.hpp, updater::http::ClientOptions), refuses any other, so
// a fetch that names another fails before any request. Test builds, linked
// with the test trust, may point the fetch at a local server with its own key
// and certificate authority.
// The verified manifest of the latest release, or the text the wizard shows.
using FetchResult = std::variant<updater::ReleaseManifest, std::string>;

struct ReleaseFetchOptions {
    std::string base_url{updater::release_base_url()};
    std::string public_key{updater::release_public_key()};
    // PEM certificates trusted besides the system's.
    std::string extra_ca_pem;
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

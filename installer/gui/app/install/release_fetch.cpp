/*
 * Asks the release server for the current manifest of the installer's platform. fetch_release_info
 * refuses an origin that is not accepted before it builds a client or reads the anonymous id, then
 * hands both to the update check. Its result is either the manifest or a text, and an answer with
 * no release is a text too.
 */
#include "installer/install/release_fetch.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "installer/install/anon_id.hpp"
#include "updater/data_dir.hpp"
#include "updater/http_client.hpp"
#include "updater/relay.hpp"

namespace installer {
namespace {

updater::http::SharedClient build_client(const ReleaseFetchOptions& options) {
    try {
        // If the client cannot be built with the full settings, a plain one takes its place, which
        // loses the user agent, the header and the timeout given here but keeps the extra CA
        // certificates. An exception from that second attempt reaches the caller.
        return std::make_shared<const updater::http::Client>(release_client_options(options));
    } catch (const std::exception&) {
        // A client with default settings still reaches the server.
        updater::http::ClientOptions plain;
        plain.extra_ca_pem = options.extra_ca_pem;
        return std::make_shared<const updater::http::Client>(std::move(plain));
    }
}

}  // namespace

updater::http::ClientOptions release_client_options(const ReleaseFetchOptions& options) {
    updater::http::ClientOptions settings;
    settings.user_agent = std::string(updater::kUpdaterUserAgent);
    settings.default_headers = {{std::string(kClientHeader), "1"}};
    settings.timeout = options.timeout;
    settings.extra_ca_pem = options.extra_ca_pem;
    return settings;
}

FetchResult fetch_release_info(const ReleaseFetchOptions& options) {
    if (!updater::release_origin_trusted(options.base_url, options.public_key))
        return std::string("Failed to fetch release: this build fetches from its own release server only");
    updater::RelayClient client;
    client.base_url = options.base_url;
    const std::string_view public_key = options.public_key;
    client.http = build_client(options);
    const std::string platform(kReleasePlatform);
    const std::string client_id = read_or_create_anon_id(updater::resolve_data_dir());

    auto outcome = updater::check_for_update(client, kReleaseChannel, platform, "", client_id, public_key);
    if (auto* found = std::get_if<updater::AvailableRelease>(&outcome))
        return std::move(found->manifest);
    if (auto* error = std::get_if<updater::ManifestError>(&outcome))
        return fmt::format("Failed to fetch release: {}", updater::fmt_manifest_error(*error));
    // Neither a release nor an error is left: the check succeeded and found nothing.
    return fmt::format("No release is published for {}", platform);
}

}  // namespace installer

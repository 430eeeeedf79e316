/*
 * Asks the relay for a release and hands it out only with a manifest that passed verification.
 * Both requests go through fetch, which turns transport, status and decoding trouble into a
 * ManifestError value instead of an exception. The first answer settles the version and perhaps
 * the manifest's address, the second brings the signed envelope, and verify_signed_manifest has
 * the last word.
 */
#include "updater/relay.hpp"

#include "host/text.hpp"
#include "updater/product.hpp"

namespace updater {
namespace {

using Failure = ManifestError;

// GET `url` and decode the whole answer as a T; a failure is the check's
// result.
template <class T>
std::variant<T, Failure> fetch(const http::Client& client, const std::string& url,
                               const http::QueryPairs& query) {
    // An optional lets the response be built inside the try and still be used after it.
    std::optional<http::Response> response;
    try {
        response.emplace(client.get(url, query));
    } catch (const http::Error& e) {
        return Failure{ManifestError::RelayRequest{e.message()}};
    }
    const std::uint16_t status = response->status();
    if (status < 200 || status > 299)
        return Failure{ManifestError::RelayStatus{status}};

    std::string body;
    try {
        body = response->read_all(kRelayAnswerLimit);
    } catch (const http::Error& e) {
        // Trouble while reading the body counts as a malformed answer, while trouble with the
        // request itself was a RelayRequest above.
        return Failure{ManifestError::MalformedResponse{e.message()}};
    }
    json::Result<T> decoded = json::decode<T>(body);
    if (!decoded) {
        // Built only for the wording of its message; it is never thrown.
        const http::Error e(http::Error::Kind::Decode, std::nullopt, decoded.error().text());
        return Failure{ManifestError::MalformedResponse{e.message()}};
    }
    return std::move(decoded).value();
}

}  // namespace

UpdateCheckResult check_for_update(const RelayClient& client, std::string_view channel,
                                   std::string_view platform, std::string_view current_version,
                                   std::string_view client_id) {
    return check_for_update(client, channel, platform, current_version, client_id, release_public_key());
}

UpdateCheckResult check_for_update(const RelayClient& client, std::string_view channel,
                                   std::string_view platform, std::string_view current_version,
                                   std::string_view client_id, std::string_view public_key) {
    const std::string reported =
        host::text::trim(current_version).empty() ? std::string("0.0.0") : std::string(current_version);
    const http::QueryPairs query = {
        {"channel", std::string(channel)},
        {"platform", std::string(platform)},
        {"current", reported},
        {"client_id", std::string(client_id)},
    };
    auto check = fetch<CheckResponse>(*client.http, client.base_url + "/v1/updates/check", query);
    if (auto* failure = std::get_if<Failure>(&check))
        return std::move(*failure);
    CheckResponse answer = std::get<CheckResponse>(std::move(check));

    LatestRelease chosen;
    if (answer.latest) {
        chosen = std::move(*answer.latest);
    } else if (answer.up_to_date && !current_version.empty()) {
        // The relay named no release but calls the client up to date, so the installed version is
        // looked up and its own manifest is fetched and verified.
        chosen.version = std::string(current_version);
    } else {
        return NoRelease{};
    }

    const std::string manifest_url = chosen.manifest_url
                                         ? *chosen.manifest_url
                                         : client.base_url + "/v1/updates/manifest/" + chosen.version;
    auto envelope = fetch<SignedManifest>(*client.http, manifest_url, {});
    if (auto* failure = std::get_if<Failure>(&envelope)) {
        const auto* status = failure->as<ManifestError::RelayStatus>();
        // A relay may keep no manifest for a version it calls up to date, so this 404 means no
        // release. Without up_to_date the same 404 is a failure.
        if (status && status->status == 404 && answer.up_to_date)
            return NoRelease{};
        return std::move(*failure);
    }

    auto verified =
        verify_signed_manifest(std::get<SignedManifest>(envelope), platform, current_version, public_key);
    if (auto* failure = std::get_if<Failure>(&verified))
        return std::move(*failure);
    return AvailableRelease{std::move(chosen), std::get<ReleaseManifest>(std::move(verified))};
}

}  // namespace updater

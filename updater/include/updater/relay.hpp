#pragma once
// The update check against the release server: which release a client of a
// channel and platform should run, and that release's verified manifest.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "updater/http_client.hpp"
#include "updater/json_read.hpp"
#include "updater/manifest.hpp"

namespace updater {

// The client record the check borrows. `base_url` is an https origin without
// a trailing slash; paths are appended to it as they are.
struct RelayClient {
    std::string base_url;
    http::SharedClient http;
};

struct LatestRelease {
    std::string version;
    std::optional<std::string> manifest_url;
    bool is_critical = false;
    std::optional<std::map<std::string, std::string>> notes;
    std::optional<std::string> released_at;
    std::optional<std::string> channel;
};

struct CheckResponse {
    bool up_to_date = false;
    std::optional<LatestRelease> latest;
};

struct AvailableRelease {
    LatestRelease latest;
    ReleaseManifest manifest;
};

struct NoRelease {
    bool operator==(const NoRelease&) const = default;
};

using UpdateCheckResult = std::variant<NoRelease, AvailableRelease, ManifestError>;

// Answers of the release server are read whole, up to this many bytes.
inline constexpr std::size_t kRelayAnswerLimit = 8 * 1024 * 1024;

// Asks `{base_url}/v1/updates/check`, chooses the release, fetches its signed
// manifest and verifies it against the built-in key (or `public_key`, base64).
// At most two requests, one after the other; nothing is logged or retried.
UpdateCheckResult check_for_update(const RelayClient& client, std::string_view channel,
                                   std::string_view platform, std::string_view current_version,
                                   std::string_view client_id);
UpdateCheckResult check_for_update(const RelayClient& client, std::string_view channel,
                                   std::string_view platform, std::string_view current_version,
                                   std::string_view client_id, std::string_view public_key);

}  // namespace updater

template <>
struct updater::json::RecordTraits<updater::LatestRelease> {
    using L = updater::LatestRelease;
    static constexpr std::string_view kName = "LatestRelease";
    static constexpr auto kMembers =
        std::make_tuple(field("version", &L::version), field("manifestUrl", &L::manifest_url),
                        field("isCritical", &L::is_critical).or_default(), field("notes", &L::notes),
                        field("releasedAt", &L::released_at), field("channel", &L::channel));
};

template <>
struct updater::json::RecordTraits<updater::CheckResponse> {
    using C = updater::CheckResponse;
    static constexpr std::string_view kName = "CheckResponse";
    static constexpr auto kMembers =
        std::make_tuple(field("upToDate", &C::up_to_date), field("latest", &C::latest));
};

#pragma once
// Signed release manifests: the envelope, the manifest records, and the
// verification that accepts a manifest only when it is signed by the release
// key, reads as a manifest, is meant for this platform and is no downgrade.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "updater/json_read.hpp"

namespace updater {

// The one signing key name accepted in an envelope.
inline constexpr std::string_view kManifestKeyId = "tovrane-updater-v1";

struct ManifestComponent {
    std::string version;
    std::string asset;  // the archive's file name; also read as `filename`
    std::optional<std::uint64_t> size_bytes;
    std::string sha256;  // checked by the download, not here
    std::string url;
    std::optional<std::string> install_dir;
    std::optional<std::map<std::string, std::string>> requires_;  // JSON name `requires`
    std::optional<json::Value> meta;
};

struct ReleaseManifest {
    std::string version;
    std::string channel;
    std::string platform;
    std::optional<std::string> released_at;
    bool is_critical = false;
    std::map<std::string, ManifestComponent> components;
};

// The envelope the release server sends; `manifest` is verified as it was
// parsed and never changed.
struct SignedManifest {
    json::Value manifest;
    std::string signature;  // 64 bytes in standard base64
    std::string key_id;
};

class SignatureError {
  public:
    enum class Kind { UnknownKey, InvalidBase64, Mismatch };

    static SignatureError unknown_key(std::string key_id) { return {Kind::UnknownKey, std::move(key_id)}; }
    static SignatureError invalid_base64() { return {Kind::InvalidBase64, {}}; }
    static SignatureError mismatch() { return {Kind::Mismatch, {}}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& key_id() const noexcept { return key_id_; }  // UnknownKey only
    std::string message() const;
    bool operator==(const SignatureError&) const = default;

  private:
    SignatureError(Kind k, std::string key_id) : kind_(k), key_id_(std::move(key_id)) {}
    Kind kind_;
    std::string key_id_;
};

// Errors of the update check and of the verification.
struct ManifestError {
    struct RelayRequest {
        std::string error;  // the HTTP client's text
        bool operator==(const RelayRequest&) const = default;
    };
    struct RelayStatus {
        std::uint16_t status;
        bool operator==(const RelayStatus&) const = default;
    };
    struct MalformedResponse {
        std::string error;  // the JSON reader's text
        bool operator==(const MalformedResponse&) const = default;
    };
    struct PlatformMismatch {
        std::string expected;
        std::string found;
        bool operator==(const PlatformMismatch&) const = default;
    };
    struct Downgrade {
        std::string from;
        std::string to;
        bool operator==(const Downgrade&) const = default;
    };
    using Detail = std::variant<RelayRequest, RelayStatus, MalformedResponse, SignatureError,
                                PlatformMismatch, Downgrade>;

    Detail detail;

    template <typename T>
    const T* as() const noexcept {
        return std::get_if<T>(&detail);
    }
    std::string message() const;
    bool operator==(const ManifestError&) const = default;
};

std::string fmt_manifest_error(const ManifestError& e);

// The verified manifest, or the first check that failed (key id, signature,
// reading, platform, downgrade, in this order). `public_key` is the base64
// Ed25519 key; the three-argument form uses the one built into the program.
// An empty `current_version`, or one that does not read as a version, skips
// the downgrade check.
std::variant<ReleaseManifest, ManifestError> verify_signed_manifest(const SignedManifest& signed_manifest,
                                                                    std::string_view expected_platform,
                                                                    std::string_view current_version,
                                                                    std::string_view public_key);
std::variant<ReleaseManifest, ManifestError> verify_signed_manifest(const SignedManifest& signed_manifest,
                                                                    std::string_view expected_platform,
                                                                    std::string_view current_version);

// Reads the components object into its map (the JSON reader's messages on failure).
json::Result<std::map<std::string, ManifestComponent>> deserialize_manifest_components(const json::Value& v);

}  // namespace updater

template <>
struct updater::json::RecordTraits<updater::ManifestComponent> {
    using C = updater::ManifestComponent;
    static constexpr std::string_view kName = "ManifestComponent";
    static constexpr auto kMembers =
        std::make_tuple(field("version", &C::version), field("asset", &C::asset).alias("filename"),
                        field("size_bytes", &C::size_bytes).alias("sizeBytes"), field("sha256", &C::sha256),
                        field("url", &C::url), field("install_dir", &C::install_dir).alias("installDir"),
                        field("requires", &C::requires_), field("meta", &C::meta));
};

template <>
struct updater::json::RecordTraits<updater::ReleaseManifest> {
    using M = updater::ReleaseManifest;
    static constexpr std::string_view kName = "ReleaseManifest";
    static constexpr auto kMembers = std::make_tuple(
        field("version", &M::version), field("channel", &M::channel), field("platform", &M::platform),
        field("releasedAt", &M::released_at), field("isCritical", &M::is_critical).or_default(),
        field("components", &M::components));
};

// All three members required; `manifest` may be null (null counts as present).
template <>
struct updater::json::RecordTraits<updater::SignedManifest> {
    using S = updater::SignedManifest;
    static constexpr std::string_view kName = "SignedManifest";
    static constexpr auto kMembers = std::make_tuple(
        field("manifest", &S::manifest), field("signature", &S::signature), field("keyId", &S::key_id));
};

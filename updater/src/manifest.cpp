/*
 * Decides whether a signed release manifest may be used, and words the reasons for refusing one.
 * verify_signed_manifest checks the key id, the signature, the form of the manifest, its platform
 * and its version in that order, and returns the first failure as a ManifestError. The fields are
 * read only after the signature has matched, so the later errors speak of signed content. Failures
 * are returned as values, and message() turns them into text.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include "host/text.hpp"
#include "updater/crypto.hpp"
#include "updater/json_write.hpp"
#include "updater/product.hpp"
#include "updater/version.hpp"

namespace updater {

std::string SignatureError::message() const {
    switch (kind_) {
        case Kind::UnknownKey:
            return fmt::format("unknown signing key: {}", key_id_);
        case Kind::InvalidBase64:
            return "signature is not valid base64";
        case Kind::Mismatch:
            return "manifest signature does not match";
    }
    // Reached only if kind_ holds a value without a case above.
    return {};
}

namespace {

// One overload for each kind of detail; std::visit does not compile if an alternative of the
// variant has none.
struct Display {
    std::string operator()(const ManifestError::RelayRequest& e) const {
        return fmt::format("relay request failed: {}", e.error);
    }
    std::string operator()(const ManifestError::RelayStatus& e) const {
        return fmt::format("relay returned {}", e.status);
    }
    std::string operator()(const ManifestError::MalformedResponse& e) const {
        return fmt::format("malformed relay response: {}", e.error);
    }
    std::string operator()(const SignatureError& e) const { return e.message(); }
    std::string operator()(const ManifestError::PlatformMismatch& e) const {
        return fmt::format("manifest is for {}, expected {}", e.found, e.expected);
    }
    std::string operator()(const ManifestError::Downgrade& e) const {
        return fmt::format("refusing downgrade from {} to {}", e.from, e.to);
    }
};

// Wraps the error so that verify_signed_manifest can return it directly as the ManifestError side
// of its variant.
ManifestError signature_error(SignatureError e) {
    return ManifestError{std::move(e)};
}

}  // namespace

std::string ManifestError::message() const {
    return std::visit(Display{}, detail);
}

std::string fmt_manifest_error(const ManifestError& e) {
    return e.message();
}

json::Result<std::map<std::string, ManifestComponent>> deserialize_manifest_components(const json::Value& v) {
    return json::read<std::map<std::string, ManifestComponent>>(v);
}

std::variant<ReleaseManifest, ManifestError> verify_signed_manifest(const SignedManifest& signed_manifest,
                                                                    std::string_view expected_platform,
                                                                    std::string_view current_version,
                                                                    std::string_view public_key) {
    // The key id only names the key. It comes from the signed manifest's envelope and does not
    // choose which key is used: that is the public_key argument.
    if (signed_manifest.key_id != kManifestKeyId) {
        return signature_error(SignatureError::unknown_key(signed_manifest.key_id));
    }
    const auto key = crypto::decode_base64(public_key);
    if (!key)
        return signature_error(SignatureError::invalid_base64());
    // Only the signature is trimmed; the public key goes to the decoder as given. If either fails
    // to decode, the error is the same.
    const auto signature = crypto::decode_base64(host::text::trim(signed_manifest.signature));
    if (!signature)
        return signature_error(SignatureError::invalid_base64());

    // The signature covers the canonical text, not the bytes as received, so blanks between tokens
    // do not affect the result.
    const std::string signed_bytes = json::canonical_text(signed_manifest.manifest);
    // The lengths are tested first, so ed25519_verify is called only with a 32-byte key and a
    // 64-byte signature. Any other length counts as a mismatch.
    if (key->size() != 32 || signature->size() != 64 ||
        !crypto::ed25519_verify(*key, *signature, signed_bytes)) {
        return signature_error(SignatureError::mismatch());
    }

    // Reads the same value whose text was just verified. Of a read error, only the message is
    // passed on.
    auto read = json::read<ReleaseManifest>(signed_manifest.manifest);
    if (!read)
        return ManifestError{ManifestError::MalformedResponse{read.error().message}};
    ReleaseManifest manifest = std::move(read).value();

    if (manifest.platform != expected_platform) {
        return ManifestError{
            ManifestError::PlatformMismatch{std::string(expected_platform), manifest.platform}};
    }

    const auto offered = parse_version(manifest.version);
    const auto current = parse_version(current_version);
    // Compares only when both versions parse. An equal version is not older and passes, so the
    // installed release can be offered again.
    if (offered && current && is_older_version(*offered, *current)) {
        return ManifestError{ManifestError::Downgrade{std::string(current_version), manifest.version}};
    }
    return manifest;
}

std::variant<ReleaseManifest, ManifestError> verify_signed_manifest(const SignedManifest& signed_manifest,
                                                                    std::string_view expected_platform,
                                                                    std::string_view current_version) {
    // Same checks, with the key that release_public_key() supplies.
    return verify_signed_manifest(signed_manifest, expected_platform, current_version, release_public_key());
}

}  // namespace updater

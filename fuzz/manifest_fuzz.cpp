// Feeds arbitrary text to the JSON reader, the canonical writer, the record
// reader, version reading and manifest verification. Besides crashes and
// sanitizer reports it stops on two broken invariants: the canonical text of
// any parsed value must parse back to the same canonical text, and version
// ranking must be a strict order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sodium.h>

#include "updater/crypto.hpp"
#include "updater/json_write.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace {

namespace json = updater::json;

// A key made at start-up so that fuzzed manifests also reach the reading,
// platform and downgrade steps behind a valid signature.
struct Signer {
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    std::string public_key;

    Signer() {
        unsigned char raw[crypto_sign_PUBLICKEYBYTES];
        if (sodium_init() < 0 || crypto_sign_keypair(raw, secret) != 0)
            std::abort();
        public_key = updater::crypto::encode_base64(raw);
    }
    std::string sign(std::string_view message) const {
        std::uint8_t sig[crypto_sign_BYTES];
        if (crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size(), secret) != 0)
            std::abort();
        return updater::crypto::encode_base64(sig);
    }
};

const Signer& signer() {
    static const Signer s;
    return s;
}

void check_versions(std::string_view text) {
    const auto a = updater::parse_version(text);
    const auto half = text.substr(text.size() / 2);
    const auto b = updater::parse_version(half);
    if (a && b) {
        const bool ab = updater::is_older_version(*a, *b);
        const bool ba = updater::is_older_version(*b, *a);
        if ((ab && ba) || ((!ab && !ba) != (*a == *b)))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_versions(text);

    auto doc = json::parse(text, {.strip_byte_order_marks = true});
    if (!doc) {
        (void)doc.error().text();
        return 0;
    }
    const json::Value& value = doc.value().value;

    const std::string canonical = json::canonical_text(value);
    auto again = json::parse(canonical);
    if (!again || json::canonical_text(again.value().value) != canonical)
        std::abort();

    (void)json::read<updater::ReleaseManifest>(doc.value());
    (void)updater::deserialize_manifest_components(value);

    // The input as an envelope, verified as sent.
    auto envelope = json::read<updater::SignedManifest>(doc.value());
    if (envelope) {
        (void)updater::verify_signed_manifest(envelope.value(), "windows-x64", "1.2.3", signer().public_key);
    } else {
        (void)envelope.error().text();
    }

    // The input as a manifest, correctly signed.
    updater::SignedManifest signed_manifest{value, signer().sign(canonical),
                                            std::string(updater::kManifestKeyId)};
    auto verified =
        updater::verify_signed_manifest(signed_manifest, "windows-x64", "v1.2.3", signer().public_key);
    if (auto* e = std::get_if<updater::ManifestError>(&verified)) {
        if (e->as<updater::SignatureError>())
            std::abort();  // a correct signature must verify
        (void)e->message();
    }
    return 0;
}

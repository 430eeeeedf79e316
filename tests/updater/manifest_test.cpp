/*
 * Signs manifests with a test key, wraps them in the envelope JSON, verifies them and compares the
 * resulting error text, where an empty text means the manifest was accepted. The signature covers
 * the canonical form of the parsed manifest, so changes of layout must pass while changes of
 * content must fail. Table rows alter one step of that path at a time: the text sent, the text
 * signed, the signature, the key id or the installed version. Further tests check the decoded
 * members, the handling of public keys and incomplete envelopes, and the wording of each error.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures/release_key.hpp"
#include "updater/crypto.hpp"
#include "updater/json_write.hpp"
#include "updater/product.hpp"

namespace {

using updater::ManifestError;
using updater::ReleaseManifest;
using updater::SignedManifest;
namespace json = updater::json;

// The two components use different spellings, asset with size_bytes and filename with sizeBytes,
// so both names of those members are read. The first size is the largest unsigned 64-bit number,
// and "future" is a member the record does not know but the signature still covers. Rows below
// edit this text by searching for exact pieces of it, so a change of spacing here can stop them
// from matching.
const std::string kManifest = R"({
  "version": "1.2.9", "channel": "stable", "platform": "windows-x64", "releasedAt": "2026-01-02T03:04:05Z",
  "isCritical": true, "future": {"x": [1, 2.5]},
  "components": {
    "tovrane-core": {"version": "1.2.9", "asset": "core.zip", "size_bytes": 18446744073709551615,
                     "sha256": "ab", "url": "https://example.invalid/core.zip", "install_dir": "bin",
                     "requires": {"updater": ">=1.0"}, "meta": {"name": "Core"}},
    "module-fishing": {"version": "0.3.0", "filename": "fishing.zip", "sizeBytes": null, "sha256": "",
                       "url": "https://example.invalid/fishing.zip", "meta": null}
  }
})";

// Changes only the first match: replacing "1.2.9" with its quotes alters the manifest's version
// and leaves that of tovrane-core alone. If the piece is not found, a failure is recorded and the
// text comes back unchanged, so a row cannot silently test the unedited manifest.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The signature a signer makes: over the canonical text of the manifest as it parses.
std::string sign_manifest(const fixtures::ReleaseKey& key, std::string_view manifest_text) {
    auto doc = json::parse(manifest_text);
    EXPECT_TRUE(doc.ok()) << manifest_text;
    // After a failed parse, already recorded above, this signs the canonical text of null so that
    // the caller still gets a string.
    return key.sign_base64(json::canonical_text(doc ? doc.value().value : json::Value()));
}

// The envelope as the server sends it, read the way the release client reads it.
SignedManifest envelope(std::string_view manifest_text, std::string_view signature, std::string_view key_id) {
    // Passing the strings through a value lets the writer escape them. One row's signature ends in
    // CR LF, which would not be legal inside a JSON string unescaped.
    json::Value sig = std::string(signature);
    json::Value id = std::string(key_id);
    // The manifest goes in exactly as given, not parsed and written again, so its member order,
    // escapes and repeated names reach the decoder.
    const std::string text = "{\"manifest\": " + std::string(manifest_text) +
                             ",\n \"signature\": " + json::write_compact(sig) +
                             ", \"keyId\": " + json::write_compact(id) + "}";
    auto decoded = json::decode<SignedManifest>(text);
    EXPECT_TRUE(decoded.ok()) << (decoded ? "" : decoded.error().text());
    // The default envelope only lets the caller continue after the failure recorded above.
    return decoded ? std::move(decoded).value() : SignedManifest{};
}

std::string outcome(const std::variant<ReleaseManifest, ManifestError>& r) {
    // Success is the empty string, so one comparison covers both the rows that must verify and
    // those that must fail.
    if (const auto* e = std::get_if<ManifestError>(&r))
        return e->message();
    return "";
}

// S + L, the group order added to the signature's second half: the same point
// for a lax verifier, refused by a strict one.
std::string with_s_plus_order(const std::string& signature_b64) {
    static constexpr std::uint8_t kOrder[32] = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Needs the base64 of a full 64-byte signature: the result is dereferenced without a check,
    // and the loop touches bytes 32 to 63.
    auto sig = *updater::crypto::decode_base64(signature_b64);
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // Both numbers are little-endian, so the addition starts at the lowest byte and carries
        // upwards. A byte of 0x20 plus 0xed gives 0x10d: 0x0d is stored and 1 is carried into the
        // next byte.
        const unsigned sum = sig[32 + i] + kOrder[i] + carry;
        sig[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // A signer's S is below the order, which is itself below 2^253, so the sum stays below 2^254
    // and fits the 32 bytes. A carry left over would mean the input was not such a signature.
    EXPECT_EQ(carry, 0u);
    return updater::crypto::encode_base64(sig);
}

std::string url_safe(std::string s) {
    // The '=' padding is left in place, so the alphabet is the only thing wrong with the result.
    for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
}

// The defaults describe an envelope that verifies, so a row names only what it changes. Designated
// initialisers must follow the order of declaration, so moving a field here breaks rows that set
// it together with another.
struct Row {
    std::string name;
    std::string manifest = kManifest;        // as sent
    std::optional<std::string> signed_as{};  // what the signer signed, when it differs from what is sent
    // Receives the genuine signature in base64 and returns the one to send.
    std::function<std::string(std::string)> signature = [](std::string s) { return s; };
    std::string key_id = "tovrane-updater-v1";
    // The installed version. A leading v is ignored when comparing, an equal version is allowed,
    // and text that is not a version, such as "latest", turns the downgrade check off.
    std::string current{};
    std::string expected{};  // display text of the error; empty when it verifies
};

TEST(Manifest, VerificationTable) {
    const fixtures::ReleaseKey key;
    // Ignores the genuine signature and returns n filler bytes in well-formed base64, so those
    // rows get past decoding and fail for their length instead.
    const auto bytes = [](std::size_t n) {
        return [n](std::string) { return fixtures::base64(std::string(n, 'x')); };
    };
    const std::string malformed = "malformed relay response: ";

    // Rows expecting a malformed response leave signed_as unset: the faulty manifest is itself
    // signed, so verification gets as far as reading its members. The row with both a bad
    // signature and missing members shows that the signature is judged first, and another that the
    // platform is judged before the version. A 64-byte signature is 88 characters ending in "==",
    // so the row that keeps 86 of them removes exactly the padding.
    const Row rows[] = {
        {.name = "valid"},
        {.name = "valid, sent with other order, spacing and escapes",
         .manifest =
             replaced(replaced(kManifest, "\"channel\": \"stable\"", "\"channel\"\n:\"st\\u0061ble\""),
                      "https://example.invalid/core.zip", "https:\\/\\/example.invalid\\/core.zip")},
        {.name = "valid, members in another order",
         .manifest = R"({"components": {}, "platform": "windows-x64", "version": "1", "channel": "c"})",
         .signed_as = R"({"version": "1", "channel": "c", "platform": "windows-x64", "components": {}})"},
        {.name = "signature with a line break after it",
         .signature = [](std::string s) { return s + "\r\n"; }},
        {.name = "one byte changed",
         .manifest = replaced(kManifest, "\"sha256\": \"ab\"", "\"sha256\": \"ac\""),
         .signed_as = kManifest,
         .expected = "manifest signature does not match"},
        {.name = "member added",
         .manifest = replaced(kManifest, "\"meta\": null", "\"meta\": null, \"x\": 1"),
         .signed_as = kManifest,
         .expected = "manifest signature does not match"},
        {.name = "member name case changed",
         .manifest = replaced(kManifest, "\"future\"", "\"Future\""),
         .signed_as = kManifest,
         .expected = "manifest signature does not match"},
        {.name = "wrong key id",
         .key_id = "tovrane-updater-V1",
         .expected = "unknown signing key: tovrane-updater-V1"},
        {.name = "key id with a trailing space",
         .key_id = "tovrane-updater-v1 ",
         .expected = "unknown signing key: tovrane-updater-v1 "},
        {.name = "empty key id", .key_id = "", .expected = "unknown signing key: "},
        {.name = "signature in the URL-safe alphabet",
         .signature =
             [](std::string s) {
                 std::string u = url_safe(s);
                 // Without this branch such a signature would be sent unchanged and would verify,
                 // and the row would fail depending on the signature's characters.
                 if (u == s)
                     u[0] = '-';  // a signature with neither '+' nor '/'
                 return u;
             },
         .expected = "signature is not valid base64"},
        {.name = "signature without padding",
         .signature = [](std::string s) { return s.substr(0, 86); },
         .expected = "signature is not valid base64"},
        {.name = "signature with a line break inside",
         .signature =
             [](std::string s) {
                 // Position 40 is well inside the data. A line break is tolerated after the
                 // signature, as an earlier row shows, but not here.
                 s.insert(s.begin() + 40, '\n');
                 return s;
             },
         .expected = "signature is not valid base64"},
        {.name = "signature with nonzero unused bits",
         .signature =
             [](std::string s) {
                 // The 64th byte is left alone in the last group and takes two characters, the
                 // second holding 2 data bits and 4 unused ones. With the unused bits zero that
                 // character is A, Q, g or w; B stands for 000001 and sets one of them. A lenient
                 // decoder would drop that bit and still return 64 bytes.
                 s[s.size() - 3] = 'B';  // the last data character
                 return s;
             },
         .expected = "signature is not valid base64"},
        {.name = "signature of 63 bytes",
         .signature = bytes(63),
         .expected = "manifest signature does not match"},
        {.name = "signature of 65 bytes",
         .signature = bytes(65),
         .expected = "manifest signature does not match"},
        {.name = "empty signature", .signature = bytes(0), .expected = "manifest signature does not match"},
        {.name = "S not below the group order",
         .signature = with_s_plus_order,
         .expected = "manifest signature does not match"},
        {.name = "platform mismatch",
         .manifest = replaced(kManifest, "windows-x64", "windows-arm64"),
         .expected = "manifest is for windows-arm64, expected windows-x64"},
        {.name = "downgrade", .current = "1.3.0", .expected = "refusing downgrade from 1.3.0 to 1.2.9"},
        {.name = "downgrade, current with v",
         .current = "v1.3.0",
         .expected = "refusing downgrade from v1.3.0 to 1.2.9"},
        {.name = "same version", .current = "1.2.9"},
        {.name = "current not a version", .current = "latest"},
        {.name = "manifest version not a version",
         .manifest = replaced(kManifest, "\"1.2.9\"", "\"latest\""),
         .current = "1.3.0"},
        {.name = "platform checked before downgrade",
         .manifest = replaced(kManifest, "windows-x64", "linux"),
         .current = "9.0.0",
         .expected = "manifest is for linux, expected windows-x64"},
        // A name repeated in the manifest keeps its last value, and that is what is signed.
        {.name = "member duplicated, signed as parsed",
         .manifest = replaced(kManifest, "\"channel\": \"stable\"",
                              "\"channel\": \"beta\", \"channel\": \"stable\"")},
        {.name = "member duplicated after signing",
         .manifest =
             replaced(kManifest, "\"channel\": \"stable\"", "\"channel\": \"stable\", \"channel\": \"beta\""),
         .signed_as = kManifest,
         .expected = "manifest signature does not match"},
        {.name = "required member missing",
         .manifest = replaced(kManifest, "\"platform\": \"windows-x64\",", ""),
         .expected = malformed + "missing field `platform`"},
        {.name = "component member missing",
         .manifest = replaced(kManifest, "\"sha256\": \"ab\",", ""),
         .expected = malformed + "missing field `sha256`"},
        {.name = "bad signature and missing members",
         .manifest = R"({"version": "1"})",
         .signed_as = kManifest,
         .expected = "manifest signature does not match"},
        {.name = "alias given twice",
         .manifest =
             replaced(kManifest, "\"asset\": \"core.zip\"", "\"asset\": \"core.zip\", \"filename\": null"),
         .expected = malformed + "duplicate field `asset`"},
        {.name = "size alias given twice",
         .manifest = replaced(kManifest, "\"sizeBytes\": null", "\"sizeBytes\": null, \"size_bytes\": 1"),
         .expected = malformed + "duplicate field `size_bytes`"},
        {.name = "record as an array", .manifest = R"(["2.0.0", "stable", "windows-x64", null, false,
                       {"gui": ["2.0.0", "gui.zip", 5, "cd", "https://example.invalid/gui.zip"]}])"},
        {.name = "record as a short array",
         .manifest = R"(["2.0.0", "stable", "windows-x64", null, false])",
         .expected = malformed + "invalid length 5, expected struct ReleaseManifest with 6 elements"},
        {.name = "component as a long array",
         .manifest = R"(["2.0.0", "stable", "windows-x64", null, false,
                       {"gui": ["2.0.0", "gui.zip", 5, "cd", "u", null, null, null, 9]}])",
         .expected = malformed + "invalid length 9, expected fewer elements in array"},
        {.name = "isCritical null",
         .manifest = replaced(kManifest, "\"isCritical\": true", "\"isCritical\": null"),
         .expected = malformed + "invalid type: null, expected a boolean"},
        {.name = "size -1",
         .manifest = replaced(kManifest, "18446744073709551615", "-1"),
         .expected = malformed + "invalid value: integer `-1`, expected u64"},
        {.name = "size 1024.0",
         .manifest = replaced(kManifest, "18446744073709551615", "1024.0"),
         .expected = malformed + "invalid type: floating point `1024.0`, expected u64"},
        {.name = "components null",
         .manifest = R"({"version": "1", "channel": "c", "platform": "windows-x64", "components": null})",
         .expected = malformed + "invalid type: null, expected a map"},
        {.name = "manifest null",
         .manifest = "null",
         .expected = malformed + "invalid type: null, expected struct ReleaseManifest"},
        {.name = "requires with a number",
         .manifest = replaced(kManifest, "\">=1.0\"", "1"),
         .expected = malformed + "invalid type: integer `1`, expected a string"},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The signature is made over signed_as when a row sets it, otherwise over the text being
        // sent, and only then altered by the row. Setting signed_as therefore imitates a manifest
        // changed after signing.
        const std::string sig = row.signature(sign_manifest(key, row.signed_as.value_or(row.manifest)));
        const SignedManifest env = envelope(row.manifest, sig, row.key_id);
        // A deep copy taken before the call, to compare with afterwards.
        const json::Value before = env.manifest;
        auto result =
            updater::verify_signed_manifest(env, "windows-x64", row.current, key.public_key_base64());
        EXPECT_EQ(outcome(result), row.expected);
        EXPECT_EQ(env.manifest, before);  // verification never changes the envelope
    }
}

TEST(Manifest, VerifiedManifestHoldsEveryMember) {
    const fixtures::ReleaseKey key;
    auto result = updater::verify_signed_manifest(
        envelope(kManifest, sign_manifest(key, kManifest), "tovrane-updater-v1"), "windows-x64", "",
        key.public_key_base64());
    // Has to stop the test on failure, because std::get throws when the variant holds the error.
    ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(result)) << outcome(result);
    const ReleaseManifest& m = std::get<ReleaseManifest>(result);
    EXPECT_EQ(m.version, "1.2.9");
    EXPECT_EQ(m.channel, "stable");
    EXPECT_EQ(m.released_at, "2026-01-02T03:04:05Z");
    EXPECT_TRUE(m.is_critical);
    ASSERT_EQ(m.components.size(), 2u);
    const auto& core = m.components.at("tovrane-core");
    EXPECT_EQ(core.asset, "core.zip");
    // Shows that the size never passes through a double, which would round 18446744073709551615 up
    // to 2^64.
    EXPECT_EQ(core.size_bytes, UINT64_MAX);
    EXPECT_EQ(core.install_dir, "bin");
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ(core.requires_, (std::map<std::string, std::string>{{"updater", ">=1.0"}}));
    EXPECT_EQ(core.meta, json::Value({{"name", "Core"}}));
    const auto& fishing = m.components.at("module-fishing");
    EXPECT_EQ(fishing.asset, "fishing.zip");  // read through its other name
    // Null and absent both read as empty: this size is null in the text, while install_dir and
    // requires are not there at all. Meta is null as well and gives an empty optional, not one
    // that holds a null value.
    EXPECT_FALSE(fishing.size_bytes);
    EXPECT_FALSE(fishing.install_dir);
    EXPECT_FALSE(fishing.requires_);
    EXPECT_FALSE(fishing.meta);
    EXPECT_EQ(fishing.sha256, "");

    // The smallest manifest that verifies. An absent isCritical reads as false, although the table
    // shows that an explicit null is refused; releasedAt is optional and may be null.
    const std::string minimal =
        R"({"version": "1", "channel": "c", "platform": "windows-x64", "releasedAt": null,
                                  "components": {}})";
    auto bare =
        updater::verify_signed_manifest(envelope(minimal, sign_manifest(key, minimal), "tovrane-updater-v1"),
                                        "windows-x64", "", key.public_key_base64());
    ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(bare)) << outcome(bare);
    EXPECT_FALSE(std::get<ReleaseManifest>(bare).released_at);
    EXPECT_FALSE(std::get<ReleaseManifest>(bare).is_critical);
    EXPECT_TRUE(std::get<ReleaseManifest>(bare).components.empty());
}

TEST(Manifest, KeysAndEnvelopes) {
    const fixtures::ReleaseKey key, other;
    const SignedManifest env = envelope(kManifest, sign_manifest(key, kManifest), "tovrane-updater-v1");
    auto check = [&](std::string_view public_key) {
        return outcome(updater::verify_signed_manifest(env, "windows-x64", "", public_key));
    };
    EXPECT_EQ(check(other.public_key_base64()), "manifest signature does not match");
    // The message speaks of the signature although the key is at fault: one error covers bad
    // base64 in either of them.
    EXPECT_EQ(check(key.public_key_base64() + " "), "signature is not valid base64");
    EXPECT_EQ(check(""), "manifest signature does not match");  // zero bytes: wrong length
    // The built-in key has the binding form and did not sign this.
    EXPECT_EQ(updater::release_public_key().size(), 44u);
    EXPECT_EQ(updater::crypto::decode_base64(updater::release_public_key())->size(), 32u);
    EXPECT_EQ(outcome(updater::verify_signed_manifest(env, "windows-x64", "")),
              "manifest signature does not match");

    // The envelope read from text: all three members required, a repeated one is an error.
    auto missing = json::decode<SignedManifest>(R"({"manifest": null, "signature": "x"})");
    ASSERT_FALSE(missing.ok());
    // Column 36 is the brace that closes the envelope, the point at which a member is known to be
    // missing.
    EXPECT_EQ(missing.error().text(), "missing field `keyId` at line 1 column 36");
    auto repeated = json::decode<SignedManifest>(
        "{\"manifest\": 1, \"keyId\": \"a\",\n \"keyId\": \"b\", \"signature\": \"\"}");
    ASSERT_FALSE(repeated.ok());
    EXPECT_EQ(repeated.error().text(), "duplicate field `keyId` at line 2 column 8");
    // The manifest member takes any JSON, so null gets through decoding; it is refused only when
    // verification reads it as a record, as the "manifest null" row shows.
    auto null_manifest = json::decode<SignedManifest>(R"({"manifest": null, "signature": "", "keyId": ""})");
    ASSERT_TRUE(null_manifest.ok());
    EXPECT_TRUE(null_manifest.value().manifest.is_null());
}

TEST(Manifest, ErrorDisplayTexts) {
    using E = ManifestError;
    EXPECT_EQ(updater::fmt_manifest_error(E{E::RelayRequest{"error sending request"}}),
              "relay request failed: error sending request");
    EXPECT_EQ(E{E::RelayStatus{404}}.message(), "relay returned 404");
    // The largest 16-bit number, printed in full although it is no real HTTP status.
    EXPECT_EQ(E{E::RelayStatus{65535}}.message(), "relay returned 65535");
    EXPECT_EQ(E{E::MalformedResponse{"missing field `x`"}}.message(),
              "malformed relay response: missing field `x`");
    EXPECT_EQ(E{updater::SignatureError::invalid_base64()}.message(), "signature is not valid base64");
    // The expected platform comes first in the braces but last in the sentence, so swapping the
    // two arguments still compiles and reverses the meaning.
    EXPECT_EQ((E{E::PlatformMismatch{"windows-x64", "windows-arm64"}}.message()),
              "manifest is for windows-arm64, expected windows-x64");
    // The installed version comes first, then the one offered, in the same order as the message.
    EXPECT_EQ((E{E::Downgrade{"1.3.0", "1.2.9"}}.message()), "refusing downgrade from 1.3.0 to 1.2.9");
}

}  // namespace

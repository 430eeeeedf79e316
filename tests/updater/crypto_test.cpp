#include "updater/crypto.hpp"

#include <gtest/gtest.h>

namespace {

namespace crypto = updater::crypto;

std::vector<std::uint8_t> unhex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

TEST(Crypto, Sha256KnownValuesAndChunking) {
    EXPECT_EQ(crypto::to_hex(crypto::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(crypto::to_hex(crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const std::string text(100000, 'a');
    crypto::Sha256 h;
    for (std::size_t at = 0; at < text.size(); at += 4097) h.update(std::string_view(text).substr(at, 4097));
    h.update(std::span<const std::uint8_t>{});
    EXPECT_EQ(h.finish(), crypto::sha256(text));
    crypto::Sha256 moved = std::move(h);  // movable, e.g. into a download's state
    (void)moved;
}

TEST(Crypto, Base64IsStrict) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"+/+/", "\xfb\xff\xbf"},
        {"YQ", std::nullopt},  // padding required
        {"YQ=", std::nullopt},
        {"YWI", std::nullopt},
        {"YWI==", std::nullopt},
        {"YWJj=", std::nullopt},
        {"YR==", std::nullopt},  // unused bits set
        {"YWJ=", std::nullopt},
        {"Y===", std::nullopt},
        {"-_-_", std::nullopt},   // URL-safe alphabet
        {" YWJj", std::nullopt},  // white space anywhere
        {"YWJj\n", std::nullopt},
        {"YW\nJj", std::nullopt},
        {"YQ==YQ==", std::nullopt},
        {"YW=j", std::nullopt},
        {std::string("YW\0j", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        auto decoded = crypto::decode_base64(c.text);
        ASSERT_EQ(decoded.has_value(), c.bytes.has_value()) << c.text;
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
            EXPECT_EQ(crypto::encode_base64(*decoded), c.text);
        }
    }
}

TEST(Crypto, Ed25519Rfc8032Vectors) {
    const auto key1 = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const auto sig1 = unhex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25b"
        "f5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(crypto::ed25519_verify(key1, sig1, ""));
    EXPECT_FALSE(crypto::ed25519_verify(key1, sig1, "x"));

    const auto key2 = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const auto sig2 = unhex(
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b"
        "2eaeb4302aeeb00d291612bb0c00");
    EXPECT_TRUE(crypto::ed25519_verify(key2, sig2, "\x72"));
    EXPECT_FALSE(crypto::ed25519_verify(key1, sig2, "\x72"));

    auto bad = sig2;
    bad[0] ^= 1;
    EXPECT_FALSE(crypto::ed25519_verify(key2, bad, "\x72"));
    EXPECT_FALSE(crypto::ed25519_verify(std::span(key2).first(31), sig2, "\x72"));
    EXPECT_FALSE(crypto::ed25519_verify(key2, std::span(sig2).first(63), "\x72"));
    // A key that is no point of the curve.
    std::vector<std::uint8_t> not_a_point(32, 0xff);
    not_a_point[31] = 0x7f;
    EXPECT_FALSE(crypto::ed25519_verify(not_a_point, sig2, "\x72"));
}

}  // namespace

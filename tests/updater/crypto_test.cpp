#include "updater/crypto.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <utility>

#include <sodium.h>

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
    // FIPS 180-4 examples, and lengths on each side of the padding's block
    // boundaries (55 bytes still fit the length in one block, 56 do not).
    const std::pair<std::string, std::string_view> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pq"
         "rstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(crypto::to_hex(crypto::sha256(text)), digest) << text.size();

    const std::string text(100000, 'a');
    crypto::Sha256 h;
    for (std::size_t at = 0; at < text.size(); at += 4097) h.update(std::string_view(text).substr(at, 4097));
    h.update(std::span<const std::uint8_t>{});
    EXPECT_EQ(h.finish(), crypto::sha256(text));
    crypto::Sha256 moved = std::move(h);  // movable, e.g. into a download's state
    (void)moved;
}

// The digest does not depend on how the bytes are split into updates, and
// agrees with libsodium's portable one for every length around the block size
// and for bodies of many blocks, whichever implementation this processor gets.
TEST(Crypto, Sha256AgreesWithThePortableOneForAnyLengthAndSplit) {
    std::mt19937_64 rng(7);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {1000u, 4095u, 4096u, 4097u, 65536u + 13u, 1048576u + 61u}) lengths.push_back(n);
    for (const std::size_t length : lengths) {
        std::string text(length, '\0');
        for (char& c : text) c = static_cast<char>(rng());
        std::array<unsigned char, crypto_hash_sha256_BYTES> portable{};
        crypto_hash_sha256(portable.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
        const std::string want = crypto::to_hex(portable);
        EXPECT_EQ(crypto::to_hex(crypto::sha256(text)), want) << length;

        crypto::Sha256 pieces;
        for (std::size_t at = 0; at < length;) {
            const std::size_t n = std::min<std::size_t>(length - at, rng() % 200);
            pieces.update(std::string_view(text).substr(at, n));
            at += n;
        }
        EXPECT_EQ(crypto::to_hex(pieces.finish()), want) << length << " in pieces";
    }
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
        {std::string("YQ==\0", 5), std::nullopt},  // nothing after the padding, not even NUL
        {"YQ===", std::nullopt},
        {"=", std::nullopt},
        {"====", std::nullopt},
        {"YWJj\r", std::nullopt},
        {"YWJj YQ==", std::nullopt},
        {"YWJj\xc2\xa0", std::nullopt},  // no-break space
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
         std::string(32, '\0')},  // the length of a public key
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

TEST(Crypto, Ed25519MoreRfc8032Vectors) {
    const auto key3 = unhex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025");
    const auto sig3 = unhex(
        "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c"
        "15e9716ed28dc027beceea1ec40a");
    EXPECT_TRUE(crypto::ed25519_verify(key3, sig3, "\xaf\x82"));
    EXPECT_FALSE(crypto::ed25519_verify(key3, sig3, "\xaf\x83"));
    EXPECT_FALSE(crypto::ed25519_verify(key3, sig3, std::string_view("\xaf\x82\0", 3)));

    // The SHA(abc) test: the message is the 64-byte SHA-512 of "abc".
    const auto key = unhex("ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
    const auto sig = unhex(
        "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca"
        "179c138ac17ad9bef1177331a704");
    const auto message = unhex(
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d"
        "4423643ce80e2a9ac94fa54ca49f");
    const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
    EXPECT_TRUE(crypto::ed25519_verify(key, sig, text));
    EXPECT_FALSE(crypto::ed25519_verify(key, sig, text.substr(1)));
}

TEST(Crypto, Ed25519RefusesForgedForms) {
    const auto key = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // The RFC's empty-message signature with the group order added to S:
    // the same point equation holds, but S is not below the order.
    const auto s_plus_order = unhex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901554c8c7872aa064e049dbb3013fbf29380d25b"
        "f5f0595bbe24655141438e7a101b");
    EXPECT_FALSE(crypto::ed25519_verify(key, s_plus_order, ""));

    // The neutral point as key, R the neutral point and S zero satisfy the
    // equation for every message; a key of small order is refused.
    std::vector<std::uint8_t> neutral(32, 0);
    neutral[0] = 1;
    std::vector<std::uint8_t> forged = neutral;
    forged.resize(64, 0);
    EXPECT_FALSE(crypto::ed25519_verify(neutral, forged, ""));
    EXPECT_FALSE(crypto::ed25519_verify(neutral, forged, "any manifest"));
}

TEST(Crypto, RandomBytesFillTheWholeBuffer) {
    // Two draws of 64 bytes from a working source never agree, and no byte
    // position stays zero in all of a few draws.
    std::array<std::uint8_t, 64> a{}, b{}, seen{};
    crypto::random_bytes(a);
    crypto::random_bytes(b);
    EXPECT_NE(a, b);
    for (int round = 0; round < 8; ++round) {
        crypto::random_bytes(b);
        for (std::size_t i = 0; i < b.size(); ++i) seen[i] |= b[i];
    }
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NE(seen[i], 0) << i;
    crypto::random_bytes(std::span<std::uint8_t>{});  // nothing to fill
}

}  // namespace

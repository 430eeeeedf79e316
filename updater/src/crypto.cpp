#include "updater/crypto.hpp"

#include <stdexcept>

#include <sodium.h>

#include "host/text.hpp"

namespace updater::crypto {
namespace {

// libsodium picks its implementations and opens the system's random source
// here; it is safe to call from several threads and any number of times.
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium cannot start");
}

}  // namespace

struct Sha256::Ctx {
    crypto_hash_sha256_state state;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ensure_sodium();
    crypto_hash_sha256_init(&ctx_->state);
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty())
        crypto_hash_sha256_update(&ctx_->state, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
    static_assert(std::tuple_size_v<Sha256Digest> == crypto_hash_sha256_BYTES);
    Sha256Digest out{};
    crypto_hash_sha256_final(&ctx_->state, out.data());
    return out;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    return host::text::to_hex(bytes.data(), bytes.size());
}

// libsodium's decoder checks the padding and the unused bits of the last
// character; with no characters to ignore it stops at the first one outside
// the alphabet, so the text is valid only when the decoder's end is the end
// of the text.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    ensure_sodium();
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    ensure_sodium();
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                    std::string_view message) {
    static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);
    if (public_key.size() != 32 || signature.size() != 64)
        return false;
    ensure_sodium();
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       public_key.data()) == 0;
}

void random_bytes(std::span<std::uint8_t> out) {
    if (out.empty())
        return;
    ensure_sodium();
    randombytes_buf(out.data(), out.size());
}

}  // namespace updater::crypto

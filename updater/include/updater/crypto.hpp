#pragma once
// SHA-256, Ed25519 verification, strict base64 and random bytes, all from
// libsodium, so every platform computes them with the same code.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace updater::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256: feed any number of chunks, then take the digest once.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // Ends the hash; the object must not be fed afterwards.
    Sha256Digest finish();

  private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

Sha256Digest sha256(std::string_view bytes);

// Lower-case hexadecimal.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Standard alphabet with the padding required, the unused low bits of the
// last character zero, and nothing else allowed (no white space, no URL-safe
// characters). Nothing when the text breaks any of these rules.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

// RFC 8032 Ed25519 verification (cofactorless; S must be below the group
// order). False for a key that is not 32 bytes or a signature that is not 64.
// libsodium also refuses a key or an R of small order and a key whose
// encoding is not canonical: no key pair or signature made by a signer has
// them, only forged ones.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                    std::string_view message);

// Fills `out` from the system's cryptographic random source.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace updater::crypto

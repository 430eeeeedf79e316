/*
 * Hashes with SHA-256, checks Ed25519 signatures, converts base64 and hex, and draws random bytes,
 * mostly through libsodium. Sha256 has two ways to work: on x86-64 processors with the SHA
 * extensions it buffers and pads the message itself and calls sha_ni_blocks, elsewhere it hands
 * the bytes to libsodium. The choice is made when the object is built and holds for its life,
 * since each way keeps its own state. Functions that call libsodium directly run ensure_sodium()
 * first.
 */
#include "updater/crypto.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <sodium.h>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define TOVRANE_SHA_NI 1
#endif

#include "host/text.hpp"

namespace updater::crypto {
namespace {

// libsodium picks its implementations and opens the system's random source
// here; it is safe to call from several threads and any number of times.
void ensure_sodium() {
    // The static runs sodium_init() once per process and keeps the answer, so after a failure
    // every later call throws too. A result of 1 means it was already initialised, which is fine
    // here.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium cannot start");
}

}  // namespace

#ifdef TOVRANE_SHA_NI
// SHA-256 with the processor's SHA extensions, where it has them: several
// times faster than libsodium's portable code, which bounds how fast a
// verified download can go.
namespace {

bool has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
}

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Runs the compression function over `blocks` 64-byte blocks. The
// instructions keep the state as ABEF and CDGH halves; the message schedule
// is four vectors of four words, each computed from the ones before.
__attribute__((target("sha,sse4.1,ssse3"))) void sha_ni_blocks(std::uint32_t state[8],
                                                               const std::uint8_t* data, std::size_t blocks) {
    // Reverses the bytes inside each 32-bit word, because SHA-256 reads words big-endian and x86
    // loads them little-endian: the bytes 01 02 03 04 become 0x01020304.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

    for (; blocks > 0; --blocks, data += 64) {
        // The state before the block, added back after its 64 rounds.
        const __m128i abef = state0;
        const __m128i cdgh = state1;
        __m128i w[4];
#pragma GCC unroll 16
        // Each pass does four rounds, 16 times 4 making 64. `w` is a ring: w[g % 4] holds words 4g
        // to 4g+3, and the first four passes load them from the data.
        for (int g = 0; g < 16; ++g) {
            if (g < 4)
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                                        byte_swap);
            __m128i msg =
                _mm_add_epi32(w[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            // One instruction does two rounds with the low two words of `msg` and returns the new
            // ABEF half, while the old ABEF serves as the new CDGH. So the two variables swap
            // roles here and swap back below, once the shuffle has moved the upper two words down.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // Completes the words for the next pass. At g = 3 this makes words 16 to 19 in w[0]:
            // `shifted` is words 9 to 12, the ones seven back, and msg2 adds the part that depends
            // on words 14 and 15. After g = 14 no pass is left that needs new words.
            if (g >= 3 && g <= 14) {
                const __m128i shifted = _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4);
                w[(g + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(g + 1) % 4], shifted), w[g % 4]);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // Begins the words three passes ahead in the slot of the previous pass: at g = 1, w[0]
            // is prepared for the step at g = 3. This must stay below the alignr above, which
            // still reads that slot's old words.
            if (g >= 1 && g <= 12)
                w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    // Undoes the reordering done at the start, so that `state` holds the words a to h in order
    // again between calls.
    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

}  // namespace
#endif

// Holds the state of both ways; `sha_ni` says which one is in use. Between updates `pending` keeps
// the unfinished block, so pending_bytes is below 64.
struct Sha256::Ctx {
    crypto_hash_sha256_state state;
#ifdef TOVRANE_SHA_NI
    bool sha_ni = false;
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t pending[64] = {};
    std::size_t pending_bytes = 0;
    std::uint64_t total_bytes = 0;
#endif
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ensure_sodium();
    crypto_hash_sha256_init(&ctx_->state);
#ifdef TOVRANE_SHA_NI
    // The processor is asked once per process, and each object copies the answer.
    static const bool sha_ni = has_sha_extensions();
    ctx_->sha_ni = sha_ni;
#endif
}
// Defaulted here because Ctx is complete only in this source file, and destroying or replacing a
// context needs the whole type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
#ifdef TOVRANE_SHA_NI
    if (Ctx& c = *ctx_; c.sha_ni) {
        c.total_bytes += bytes.size();
        if (c.pending_bytes > 0) {
            // Fills up the unfinished block first. With 50 bytes pending and 100 arriving, 14
            // complete it, one whole block is hashed from the remaining 86, and 22 stay pending.
            const std::size_t n = std::min(bytes.size(), 64 - c.pending_bytes);
            std::memcpy(c.pending + c.pending_bytes, bytes.data(), n);
            c.pending_bytes += n;
            bytes = bytes.subspan(n);
            if (c.pending_bytes < 64)
                return;
            sha_ni_blocks(c.h, c.pending, 1);
            c.pending_bytes = 0;
        }
        // Whole blocks are hashed straight from the caller's memory, without a copy.
        const std::size_t whole = bytes.size() / 64;
        if (whole > 0)
            sha_ni_blocks(c.h, bytes.data(), whole);
        bytes = bytes.subspan(whole * 64);
        std::memcpy(c.pending, bytes.data(), bytes.size());
        c.pending_bytes = bytes.size();
        return;
    }
#endif
    crypto_hash_sha256_update(&ctx_->state, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
    // libsodium writes this many bytes through a bare pointer, so the digest type must be exactly
    // that long.
    static_assert(std::tuple_size_v<Sha256Digest> == crypto_hash_sha256_BYTES);
    Sha256Digest out{};
#ifdef TOVRANE_SHA_NI
    // The padding is mixed into `h` and nothing is reset, so an object gives one digest and takes
    // no more data afterwards.
    if (Ctx& c = *ctx_; c.sha_ni) {
        // 0x80, zeros up to 8 bytes before a block's end, the length in bits.
        std::uint8_t tail[128] = {};
        std::memcpy(tail, c.pending, c.pending_bytes);
        tail[c.pending_bytes] = 0x80;
        // The 0x80 byte and the 8-byte length need 9 bytes: 55 pending fit one block exactly, 56
        // need a second.
        const std::size_t tail_bytes = c.pending_bytes < 56 ? 64 : 128;
        const std::uint64_t bits = c.total_bytes * 8;
        // Stored big-endian, lowest byte last: a 3-byte message has 24 bits, so tail[63] is 0x18
        // and the other seven bytes are zero.
        for (int i = 0; i < 8; ++i) tail[tail_bytes - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
        sha_ni_blocks(c.h, tail, tail_bytes / 64);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(c.h[i] >> (24 - 8 * j));
        return out;
    }
#endif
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
    // Three bytes for every four characters, and three to spare for an incomplete group.
    // "QUJDRA==" reserves 9 and decodes to 4, which `len` then cuts it to.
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
    // The length counts a terminating NUL: 4 bytes encode to 8 characters, so 9 are reserved.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                    std::string_view message) {
    static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);
    // libsodium gets bare pointers and would read past a shorter key or signature, so wrong
    // lengths are refused first.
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

/*
 * Serves embedded assets by key and builds the content security policy for a page. Entries are
 * stored Brotli-compressed and are unpacked afresh on each request, with no cache in between. A
 * missing key and a damaged entry both come back as an empty optional, so the caller cannot tell
 * them apart.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "installer/context/assets.hpp"

namespace installer {

// The binary search relies on the entries being sorted by key in string_view order; an entry out
// of place could be missed. The returned pointer refers to the set's own entries.
const AssetEntry* EmbeddedAssetSet::find(std::string_view key) const noexcept {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == entries_.end() || it->key != key)
        return nullptr;
    return &*it;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetSet::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry)
        return std::nullopt;
    return brotli_decompress(entry->data, entry->plain_size);
}

// The page key makes no difference here: the same hashes apply to each page.
std::vector<CspHash> EmbeddedAssetSet::csp_hashes(std::string_view /*page_key*/) const {
    return {global_hashes_.begin(), global_hashes_.end()};
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored,
                                                           std::size_t size_hint) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    // The hint only sizes the reservation. A wrong one costs memory or a reallocation but does not
    // change the result or limit its length.
    out.reserve(size_hint ? size_hint : stored.size());
    std::array<std::uint8_t, 4096> buffer;
    const std::uint8_t* next_in = stored.data();
    std::size_t avail_in = stored.size();
    // The whole input is offered at once and the output is drained through the fixed buffer, so an
    // entry of 10000 bytes takes at least three rounds. The decoder advances next_in and avail_in
    // itself, which is why they live outside the loop.
    for (;;) {
        std::uint8_t* next_out = buffer.data();
        std::size_t avail_out = buffer.size();
        BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.insert(out.end(), buffer.data(), next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean a damaged entry.
                if (avail_in != 0)
                    return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream is cut short
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

// Rebuilds the policy one directive at a time and appends the hashes that carry its name. With a
// hash H for script-src, "script-src 'self'; img-src 'self'" becomes "script-src 'self' H; img-src
// 'self'". A hash whose directive is not in the policy is left out.
std::string content_security_policy(const EmbeddedAssetSet& assets, std::string_view page_key) {
    std::string policy;
    std::string_view rest = kContentSecurityPolicy;
    auto hashes = assets.csp_hashes(page_key);
    while (!rest.empty()) {
        std::size_t end = rest.find(';');
        std::string_view directive = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
        if (!policy.empty())
            policy += "; ";
        policy += directive;
        std::string_view name = directive.substr(0, directive.find(' '));
        for (const auto& hash : hashes) {
            if (hash.directive == name) {
                policy += ' ';
                policy += hash.source;
            }
        }
    }
    return policy;
}

}  // namespace installer

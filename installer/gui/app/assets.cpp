/*
 * Serves the installer's embedded files: a request path comes in, and the matching asset goes out
 * with its bytes, content type and content security policy. serve_asset turns the path into a few
 * candidate keys and asks the asset set for each in turn. The set finds the stored entry by binary
 * search and unpacks its Brotli stream, so a missing key and a damaged stream look the same to the
 * caller. Type and policy are then worked out from the key that matched.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "host/text.hpp"
#include "installer/assets.hpp"

namespace installer {

const AssetEntry* EmbeddedAssetSet::find(std::string_view key) const noexcept {
    // The search relies on entries_ being sorted by key in ascending byte order; an entry out of
    // place could be missed. lower_bound gives the first key not less than the wanted one, so
    // equality still has to be checked.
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
    // plain_size only sizes the first allocation; the unpacked length is not compared with it.
    return brotli_decompress(entry->data, entry->plain_size);
}

std::vector<CspHash> EmbeddedAssetSet::csp_hashes(std::string_view /*page_key*/) const {
    // Each page gets the same hashes, whatever its key.
    return {global_hashes_.begin(), global_hashes_.end()};
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored,
                                                           std::size_t size_hint) {
    // The deleter frees the decoder on every way out of the function, the early returns included.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    // A hint of 0 falls back to the stored size. Either way the vector can still grow.
    out.reserve(size_hint ? size_hint : stored.size());
    std::array<std::uint8_t, 4096> buffer;
    const std::uint8_t* next_in = stored.data();
    std::size_t avail_in = stored.size();
    for (;;) {
        std::uint8_t* next_out = buffer.data();
        std::size_t avail_out = buffer.size();
        BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder has moved next_out past the last byte it wrote. Appending before the result
        // is examined keeps the final, partly filled buffer: 10000 bytes arrive as 4096, 4096 and
        // 1808.
        out.insert(out.end(), buffer.data(), next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean a damaged entry.
                if (avail_in != 0)
                    return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // Goes round the outer loop with an emptied buffer, while next_in and avail_in
                // keep their place in the input.
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream is cut short
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

// Splits the base policy at each semicolon and adds every hash to the directive it names. With a
// hash for script-src, "script-src 'self'" becomes "script-src 'self' " plus the hash source. A
// hash whose directive is not in the base policy is dropped.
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

std::string_view content_type_for(std::string_view key) noexcept {
    std::size_t slash = key.rfind('/');
    std::size_t dot = key.rfind('.');
    // A dot before the last slash belongs to a folder, so "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext;
    // Lower-cases ASCII letters only, so "LOGO.PNG" matches "png".
    for (char c : key.substr(dot + 1))
        ext.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
    };
    for (const auto& [e, type] : kTypes)
        if (e == ext)
            return type;
    return "application/octet-stream";
}

namespace {

// "%xx" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "100%" keeps its percent sign. Decoding is a
        // single pass: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = host::text::hex_digit_value(text[i + 1]);
            const int lo = host::text::hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::optional<ServedAsset> serve_asset(const EmbeddedAssetSet& assets, std::string_view path) {
    // One trailing slash goes before decoding, so an encoded "%2F" at the end is kept.
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    std::string_view name = decoded;
    if (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    std::string base = name.empty() ? std::string("index.html") : std::string(name);
    // Tried in order: "/docs/" looks for "/docs", "/docs.html", "/docs/index.html" and then the
    // root page, which therefore answers unknown paths too.
    const std::string candidates[] = {"/" + base, "/" + base + ".html", "/" + base + "/index.html",
                                      "/index.html"};
    for (const auto& key : candidates) {
        // A stream that does not decompress counts as a miss, as in get().
        auto bytes = assets.get(key);
        if (!bytes)
            continue;
        // Uses the key that matched, not the requested path: "/docs" found as "/docs.html" is sent
        // as HTML.
        return ServedAsset{key, content_type_for(key), std::move(*bytes),
                           content_security_policy(assets, key)};
    }
    return std::nullopt;
}

}  // namespace installer

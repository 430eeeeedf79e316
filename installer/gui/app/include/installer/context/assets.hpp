#pragma once
// The wizard's files, compiled into the program: a fixed, read-only table from
// key ("/" + file name) to one Brotli stream per file, and the script hash of
// the content-security policy. Nothing is read from disk at run time. The
// table is static data, so the set is a cheap view that any thread may use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

struct AssetEntry {
    std::string_view key;                // "/index.html"; compared byte for byte
    std::span<const std::uint8_t> data;  // the stored Brotli stream
    std::size_t plain_size = 0;          // bytes after decompression (a hint for the buffer)
};

// One hash source of the policy: the directive it belongs to ("script-src")
// and its text ("'sha256-…'").
struct CspHash {
    std::string_view directive;
    std::string_view source;
};

class EmbeddedAssetSet {
  public:
    EmbeddedAssetSet() = default;
    // `entries` must be in key byte order; both spans must outlive the set
    // (the program's table is static).
    EmbeddedAssetSet(std::span<const AssetEntry> entries, std::span<const CspHash> global_hashes) noexcept
        : entries_(entries), global_hashes_(global_hashes) {}

    // The entry whose key equals `key` exactly, or null. No allocation.
    const AssetEntry* find(std::string_view key) const noexcept;
    // The file's bytes, decompressed into a new buffer: nothing when the key
    // is absent or its stream does not decompress to its end. Nothing is
    // cached; each call decompresses again.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    // Every entry with its stored (compressed) bytes, in stored order.
    std::span<const AssetEntry> iter() const noexcept { return entries_; }
    // The hashes that apply to the page `page_key`: the global ones (there
    // are no per-page hashes), the same for every key, present or not.
    std::vector<CspHash> csp_hashes(std::string_view page_key) const;

  private:
    std::span<const AssetEntry> entries_;
    std::span<const CspHash> global_hashes_;
};

// The program's own set, generated at build time from installer/gui/web.
EmbeddedAssetSet embedded_assets() noexcept;

// Decompresses one whole Brotli stream. Nothing on any decoder error, on a
// stream that stops early or on bytes after its end: never partial output.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored,
                                                           std::size_t size_hint = 0);

// The policy the shell sends with every asset it serves (as the
// Content-Security-Policy response header). The page's bridge to the native
// side comes through the web view's own message channel and injected scripts,
// which the policy does not govern; the page itself may load only its own
// files (plus https: and data: images: module icons come from the release
// manifest), may not run inline or injected-markup scripts, and may not be
// framed or submit forms. The script hashes of the set are added to script-src
// by content_security_policy().
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:; "
    "font-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
    "object-src 'none'";

// kContentSecurityPolicy with the set's hashes for `page_key` appended to the
// directives they belong to.
std::string content_security_policy(const EmbeddedAssetSet& assets, std::string_view page_key);

}  // namespace installer

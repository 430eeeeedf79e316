// Feeds arbitrary bytes to the parts of the application context that see
// outside text: request paths served from the embedded assets, the Brotli
// decoder, the permission checker, the address check of the shell plugin's
// open and the version reader. Besides crashes and sanitizer reports it stops
// when a path that decodes is not answered or an answer has no content type,
// when the decoder gives bytes for a stream the encoder did not make whole,
// or when the checker lets a call from another origin through.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installer/context/app_context.hpp"
#include "installer/context/assets.hpp"
#include "installer/context/permissions.hpp"
#include "installer/context/shell_config.hpp"
#include "installer/embed_assets.hpp"
#include "shell/web_rules.hpp"

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "assets_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const installer::EmbeddedAssetSet assets = installer::embedded_assets();
    static const installer::PermissionData permissions = installer::build_permissions();
    std::string_view text(reinterpret_cast<const char*>(data), size);

    static const shell::AssetSource source = installer::embedded_asset_source(assets);
    // Every path is answered (with the page at worst) unless it does not
    // decode, which takes a "%" or a NUL.
    const auto served = shell::web::find_asset(source, text);
    if (!served && text.find_first_of(std::string_view("%\0", 2)) == std::string_view::npos)
        broken("a request path was not answered with an asset");
    if (served && served->content_type.empty())
        broken("an asset was answered without a content type");

    auto decoded = installer::brotli_decompress({data, size});
    if (decoded && size > 0) {
        // A stream that decodes whole must decode the same bytes again.
        if (installer::brotli_decompress({data, size}) != decoded)
            broken("the decoder is not deterministic");
    }
    if (size < 4096) {
        auto stored = installer::embed::compress(text);
        auto back = installer::brotli_decompress(stored);
        if (!back || std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) != text)
            broken("a compressed input did not come back");
        if (stored.size() > 1 && installer::brotli_decompress({stored.data(), stored.size() - 1}))
            broken("a stream cut short decoded");
    }

    std::size_t bar = text.find('\n');
    std::string_view name = text.substr(0, bar);
    std::string_view label = bar == std::string_view::npos ? "main" : text.substr(bar + 1);
    if (installer::is_allowed(permissions, name, label, installer::CallOrigin::Foreign))
        broken("a call from another origin was allowed");
    if (name.starts_with("plugin:") &&
        installer::is_allowed(permissions, name, label, installer::CallOrigin::Own) &&
        !permissions.allowed.contains(name))
        broken("a plugin call outside the table was allowed");

    if (shell::web::is_opener_address(text)) {
        std::string lower;
        for (char c : text.substr(0, 8))
            lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        if (!lower.starts_with("http://") && !lower.starts_with("https://") &&
            !lower.starts_with("mailto:") && !lower.starts_with("tel:"))
            broken("an address of another scheme may be opened");
    }
    (void)installer::parse_semantic_version(text);
    return 0;
}

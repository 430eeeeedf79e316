/*
 * Assembles the application context from the embedded assets, a version text and built-in
 * constants. The version text must parse as a semantic version and the permission grant must
 * resolve; either failure surfaces as an AppContextError, so a caller never receives a half-filled
 * context. The public overload passes the product's own version, while the one in the detail
 * namespace takes any text. The parser works from the end of the text towards its front, cutting
 * off build and pre-release parts before it reads the three numbers.
 */
#include <fmt/format.h>

#include <charconv>

#include "installer/context/app_context.hpp"

namespace installer {

namespace {

// Four bytes for each of 16 by 16 pixels, 1024 in all. An include with fewer values would leave
// zeros at the end, and one with more would not compile.
const std::uint8_t kWindowIconPixels[16 * 16 * 4] = {
#include "icons/icon-16.rgba.inc"
};

// Brings page alerts and confirms to the dialog plugin. Neither command is
// granted, so both calls are refused and nothing shows; the page uses neither.
// The answer cannot arrive synchronously: a confirm counts as declined.
constexpr std::string_view kDialogScript = R"JS((() => {
  const invoke = window.__TOVRANE__ && window.__TOVRANE__.invoke;
  if (!invoke) return;
  window.alert = (message) => { invoke('plugin:dialog|message', { message: String(message) }).catch(() => {}); };
  window.confirm = (message) => { invoke('plugin:dialog|confirm', { message: String(message) }).catch(() => {}); return false; };
})();
)JS";

// Opens web, mail and telephone links meant for a new window with the
// system's handler instead of navigating the page.
constexpr std::string_view kShellScript = R"JS((() => {
  const invoke = window.__TOVRANE__ && window.__TOVRANE__.invoke;
  if (!invoke) return;
  document.addEventListener('click', (e) => {
    const start = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    const link = start && start.closest('a');
    if (!link || link.target !== '_blank') return;
    const href = link.href;
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    invoke('plugin:shell|open', { path: href }).catch(() => {});
  }, true);
})();
)JS";

bool is_alnum_or_hyphen(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty text is not a number, hence the separate check: the search alone would accept it.
bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts "0" and "10" but not "01", "+1" or an empty text. A value above 18446744073709551615
// fails in from_chars and gives no result rather than wrapping round.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Splits at dots and checks each part: "rc.1" gives "rc" and "1". With numeric_without_zeros set,
// "rc.01" is refused, while "01a" passes because it is not all digits. Build parts are read with
// the flag off, so "01" is valid there.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_without_zeros) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = s.find('.', start);
        std::string_view part =
            s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Catches an empty input as well as a leading, doubled or trailing dot.
        if (part.empty())
            return std::nullopt;
        for (char c : part)
            if (!is_alnum_or_hyphen(c))
                return std::nullopt;
        if (numeric_without_zeros && all_digits(part) && part.size() > 1 && part.front() == '0')
            return std::nullopt;
        out.emplace_back(part);
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    // The build part goes first because it may itself hold hyphens. In "1.2.3-rc.1+a-b" this
    // leaves "1.2.3-rc.1"; searching for the hyphen first in "1.2.3+a-b" would split inside the
    // build part.
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build)
            return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // The first hyphen ends the numbers, and later ones belong to the pre-release: "1.0.0-x-y" has
    // the single identifier "x-y".
    std::size_t hyphen = text.find('-');
    if (hyphen != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(hyphen + 1), true);
        if (!pre)
            return std::nullopt;
        v.pre_release = std::move(*pre);
        text = text.substr(0, hyphen);
    }
    std::size_t dot1 = text.find('.');
    if (dot1 == std::string_view::npos)
        return std::nullopt;
    std::size_t dot2 = text.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos)
        return std::nullopt;
    auto major = parse_number(text.substr(0, dot1));
    auto minor = parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
    auto patch = parse_number(text.substr(dot2 + 1));
    if (!major || !minor || !patch)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// The span refers to the static pixel array, so copies of the icon stay valid for the whole run.
WindowIcon default_window_icon() noexcept {
    return WindowIcon{16, 16, std::span<const std::uint8_t>(kWindowIconPixels)};
}

namespace detail {

ApplicationContext build_app_context(EmbeddedAssetSet assets, std::string_view version_text) {
    ApplicationContext context;
    context.settings.product_name = std::string(kProductName);
    context.settings.version = std::string(version_text);
    context.settings.identifier = std::string(kIdentifier);
    context.settings.windows.emplace_back();
    // The set lives on the heap, so its address stays the same when the context is moved.
    context.assets = std::make_unique<const EmbeddedAssetSet>(assets);

    // The settings keep the version as text, and the package details below get the parsed form of
    // the same text.
    auto version = parse_semantic_version(version_text);
    if (!version)
        throw AppContextError(fmt::format("the version text \"{}\" is not a semantic version", version_text));
    context.package = PackageDetails{std::string(kProductName), std::move(*version), "Quillfen",
                                     "Stand-alone graphical installer and uninstaller of the Tovrane suite",
                                     "tovrane-installer"};
    // Translates the error type, so callers have one exception to handle for a context that cannot
    // be built.
    try {
        context.permissions = build_permissions();
    } catch (const PermissionError& e) {
        throw AppContextError(e.what());
    }
    context.default_icon = default_window_icon();
    // The views refer to string literals, so no copy of the scripts has to be kept alive.
    context.global_scripts.plugin_scripts = {{"dialog", kDialogScript}, {"shell", kShellScript}};
    return context;
}

}  // namespace detail

ApplicationContext build_app_context(EmbeddedAssetSet assets) {
    return detail::build_app_context(assets, kProductVersion);
}

}  // namespace installer

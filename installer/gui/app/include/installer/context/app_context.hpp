#pragma once
// The application context: everything the web-view shell needs to create the
// program's one window and serve its page, built once at start-up from values
// compiled into the program (nothing is read from a file, the registry or the
// command line). After it is built it is only read, from any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "installer/context/assets.hpp"
#include "installer/context/permissions.hpp"
#include "installer/model/version.hpp"

namespace installer {

inline constexpr std::string_view kProductName = "Tovrane Installer";
inline constexpr std::string_view kIdentifier = "com.tovrane.installer";
inline constexpr std::string_view kUninstallerTitle = "Tovrane \u2014 Uninstaller";

// Semantic Versioning 2.0.0.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
    bool operator==(const SemanticVersion&) const = default;
};

// Strict: "MAJOR.MINOR.PATCH[-PRE][+BUILD]", numbers without leading zeros,
// identifiers of [0-9A-Za-z-], none empty, numeric pre-release identifiers
// without leading zeros, nothing else. Nothing when the text breaks a rule.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

// The one window. Every member not listed keeps the shell's default (no own
// user agent, proxy, browser arguments, parent, data folder; private browsing,
// zoom hot keys and browser extensions off; page scripts on).
struct MainWindowSettings {
    std::string label = "main";
    std::string url = "index.html";  // a page of the program's own origin, from the asset set
    std::string title = std::string(kProductName);
    double width = 750.0;  // logical pixels of the inner (client) area
    double height = 520.0;
    bool center = true;
    std::optional<double> x, y;  // none: the window is centred
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable = false;
    bool visible = false;      // created hidden: the page shows it once it is loaded
    bool decorations = false;  // no system frame or caption: the page draws its own title bar
    bool shadow = true;
    bool transparent = false;
    Rgba background_color{245, 246, 250, 255};  // #f5f6fa, the light theme's page background
    bool focus = true;
    bool focusable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool drag_drop_enabled = true;     // files dropped on the window are the shell's
    std::optional<std::string> theme;  // none: follows the system
    bool devtools = false;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
    bool browser_extensions_enabled = false;
    bool javascript_enabled = true;
    bool use_https_scheme = false;  // the plain scheme for the program's own origin
    // Page drag regions (a marked title bar) act as the window's caption.
    bool drag_regions = true;
};

struct SecuritySettings {
    // Sent with every asset (see kContentSecurityPolicy); the script hashes of
    // the asset set are added per page by content_security_policy().
    std::string csp = std::string(kContentSecurityPolicy);
    bool freeze_prototype = false;
    bool asset_protocol_enabled = false;  // the page cannot load local files by path
    std::vector<std::string> asset_protocol_scope;
    bool isolation_pattern = false;
    bool dangerous_disable_asset_csp_modification = false;
};

struct PackagingSettings {
    std::vector<std::string> icon_files = {"icons/icon.ico", "icons/icon.png"};
    // The WebView2 runtime installed on the machine is used; no fixed runtime folder.
    std::string webview_install_mode = "download-bootstrapper (silent)";
    std::optional<std::string> publisher;  // not set: the company name is the identifier's middle part
};

struct ApplicationSettings {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::vector<MainWindowSettings> windows;  // exactly one
    SecuritySettings security;
    bool with_global_script_interface = true;
    std::optional<std::string> dev_url;  // none: the page comes from the embedded assets
    PackagingSettings packaging;
};

struct PackageDetails {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// 16 x 16 RGBA, 8 bits a channel, rows from the top: the icon group's
// 16-pixel image, pixel for pixel.
struct WindowIcon {
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    std::span<const std::uint8_t> rgba;  // static data, 1,024 bytes
};

WindowIcon default_window_icon() noexcept;

// A script the shell puts into every page before the page's own scripts.
struct PageScript {
    std::string_view name;
    std::string_view source;
};

// The global script interface: on. The shell puts its own core interface
// (window.__TOVRANE__: invoke, listen, window; it owns the message channel
// under it) into every page first, then these plugin scripts, which it is
// handed with its configuration (`shell_config`), in this order:
// the dialog plugin's (alert and confirm become plugin:dialog|message and
// plugin:dialog|confirm calls, which are refused, so they show nothing) and
// the shell plugin's (a click on an http:, https:, mailto: or tel: link with
// target "_blank" becomes plugin:shell|open). Both use only __TOVRANE__.invoke.
struct GlobalScripts {
    bool core_interface = true;
    std::vector<PageScript> plugin_scripts;
};

struct ApplicationContext {
    ApplicationSettings settings;
    std::unique_ptr<const EmbeddedAssetSet> assets;
    WindowIcon default_icon;
    PackageDetails package;
    GlobalScripts global_scripts;
    PermissionData permissions;

    const MainWindowSettings& main_window() const { return settings.windows.front(); }
};

// Thrown when the built-in values do not hold together (a version text that
// is not a semantic version, a grant naming an unknown permission): start-up
// reports that building the application context failed and ends with 101.
class AppContextError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Builds the context, taking over the asset set. Called once at start-up, on
// a thread of its own.
ApplicationContext build_app_context(EmbeddedAssetSet assets);

namespace detail {
// The builder with the version text given, so that its failure can be tested.
ApplicationContext build_app_context(EmbeddedAssetSet assets, std::string_view version_text);
}  // namespace detail

}  // namespace installer

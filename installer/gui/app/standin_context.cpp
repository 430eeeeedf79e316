/*
 * Builds the shell configuration for the installer's window: its size and look, the files it can
 * load, the content policy and the plugin calls its page may make. A request for a file goes first
 * to wizard_file, then to a small page and script held in the program as text. That page reaches
 * the program's commands through window.__TOVRANE__.
 */
#include "installer/standin_context.hpp"

#include "host/fs.hpp"
#include "host/native.hpp"
#include "host/winpath.hpp"

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace installer {
namespace {

// The script tag stands at the end of the body because the script looks up the elements as soon as
// it runs. It is an asset of its own since the content policy set below allows no inline script.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tovrane Installer</title>
<style>
  html, body { margin: 0; height: 100%; font-family: sans-serif; background: #f5f6fa; color: #1d1f2b; }
  header { height: 40px; display: flex; align-items: center; padding: 0 8px 0 16px; background: #fff;
           border-bottom: 1px solid #e2e4ee; }
  header span { flex: 1; font-weight: 600; }
  header button { border: 0; background: none; font-size: 16px; width: 36px; height: 32px; }
  main { padding: 24px; }
  code { background: #fff; padding: 2px 6px; border-radius: 4px; }
  #result { color: #555; }
</style>
</head>
<body>
<header data-tovrane-drag-region><span data-tovrane-drag-region id="heading">Tovrane Installer</span>
  <button id="minimize" title="Minimize">&#8211;</button><button id="close" title="Close">&#215;</button></header>
<main>
  <p id="mode">Starting…</p>
  <p>Install folder: <code id="path"></code></p>
  <p><button id="browse">Browse…</button> <button id="launch">Launch</button></p>
  <p id="result"></p>
</main>
<script src="standin.js"></script>
</body>
</html>
)HTML";

// The window starts hidden, so show() comes before the first command: a command that fails then
// still has a visible page to put its error on. A null from browse_folder leaves the folder as it
// was.
constexpr std::string_view kScript = R"JS(const api = window.__TOVRANE__;
const $ = (id) => document.getElementById(id);
const show = (text) => { $('result').textContent = text; };
api.window.show();
$('minimize').onclick = () => api.window.minimize();
$('close').onclick = () => api.window.close();
$('browse').onclick = async () => {
  try {
    const folder = await api.invoke('browse_folder');
    if (folder !== null) {
      $('path').textContent = folder;
      await api.invoke('set_install_path', { path: folder });
    }
  } catch (e) { show(e); }
};
$('launch').onclick = () => api.invoke('launch_app').then(() => show('started'), show);
(async () => {
  try {
    const mode = await api.invoke('get_app_mode');
    $('mode').textContent = mode.uninstall ? 'Uninstall mode' : 'Install mode';
    const state = await api.invoke('get_installer_state');
    $('path').textContent = state.install_path;
  } catch (e) { show(e); }
})();
)JS";

// The wizard's files as they stand in the source tree, when this build can
// see them; the built-in page otherwise.
std::optional<std::string> wizard_file(std::string_view key) {
#ifdef TOVRANE_WEB_SOURCE_DIR
    static constexpr std::string_view kFiles[] = {"/index.html",       "/installer.js",      "/installer.css",
                                                  "/theme.css",        "/title.png",         "/logo-en.png",
                                                  "/tovrane-icon.png", "/fishing-banner.png"};
    for (const auto& file : kFiles) {
        // Only a key equal to one of the listed names is read; no other path reaches the disk.
        if (file != key)
            continue;
        try {
            // Keys start with a slash, which has to go before the join: /theme.css becomes
            // theme.css under the source folder. The file is read anew for each request.
            return host::fs::read_file(
                host::winpath::join(host::from_native(TOVRANE_WEB_SOURCE_DIR), file.substr(1)));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
#endif
    (void)key;
    return std::nullopt;
}

}  // namespace

shell::AppConfig build_standin_context() {
    shell::AppConfig config;
    shell::WindowSettings window;
    window.label = "main";
    window.title = "Tovrane Installer";
    window.start_page = "index.html";
    window.width = 750.0;
    window.height = 520.0;
    window.centered = true;
    window.resizable = false;
    window.visible = false;
    // Without system decorations the page has to bring its own title bar; in the built-in page
    // that is the header with the minimize and close buttons.
    window.decorations = false;
    window.has_background = true;
    // The same colour as the built-in page's background, #f5f6fa: f5 is 245, f6 is 246, fa is 250,
    // and 255 makes it opaque.
    window.background[0] = 245;
    window.background[1] = 246;
    window.background[2] = 250;
    window.background[3] = 255;
    config.windows.push_back(window);

    config.assets = [](std::string_view key) -> std::optional<shell::Asset> {
        const auto bytes = [](std::string_view text) { return shell::Bytes(text.begin(), text.end()); };
        if (auto wizard = wizard_file(key))
            return shell::Asset{bytes(*wizard), ""};
        if (key == "/index.html")
            return shell::Asset{bytes(kPage), ""};
        if (key == "/standin.js")
            return shell::Asset{bytes(kScript), ""};
        return std::nullopt;
    };
    // Inline styles are allowed because the built-in page has a style block; scripts fall under
    // default-src and must come from the page's own origin.
    config.content_security_policy =
        "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'";
    config.permissions = [](std::string_view key, std::string_view, std::string_view origin) {
        // Built once, at the first call. std::less<> lets count() take the string_view without
        // making a string of it.
        static const std::set<std::string, std::less<>> kAllowed{
            "plugin:window|show",         "plugin:window|hide",
            "plugin:window|minimize",     "plugin:window|close",
            "plugin:window|set_closable", "plugin:window|title",
            "plugin:window|inner_size",   "plugin:window|is_visible",
            "plugin:window|is_decorated", "plugin:window|is_resizable",
            "plugin:window|scale_factor", "plugin:window|internal_toggle_maximize",
            "plugin:event|listen",        "plugin:event|unlisten",
            "plugin:event|emit",          "plugin:event|emit_to",
            "plugin:dialog|open",         "plugin:shell|open"};
        return origin == "tovrane://localhost" && kAllowed.count(key) > 0;
    };
    return config;
}

}  // namespace installer

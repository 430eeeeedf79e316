#pragma once
// What the shell needs to open the application: its own plain configuration
// types (so that no caller's headers reach the window code), and the builder
// through which start-up registers components, managed values, the setup hook
// and the command handler before it runs the application.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"

namespace shell {

// One web-view window, as it is created.
struct WindowSettings {
    std::string label = "main";
    std::string title;
    // The start page, a path at the application's own origin.
    std::string start_page = "index.html";
    double width = 800.0;  // inner size, logical pixels
    double height = 600.0;
    bool centered = false;
    bool resizable = true;
    bool visible = true;  // false: created hidden, the page shows it
    bool decorations = true;
    std::uint8_t background[4] = {255, 255, 255, 255};  // red, green, blue, alpha
    bool has_background = false;
};

// A window icon: raw RGBA pixels, 8 bits per channel, rows from the top.
struct Icon {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
};

// One served file: its plain bytes and the content type to send.
struct Asset {
    Bytes data;
    std::string content_type;
};

// Looks up an asset by key ("/index.html"); nothing when there is none. An
// empty content type is taken from the key's file extension. Called on the
// window's thread.
using AssetSource = std::function<std::optional<Asset>(std::string_view key)>;

// Whether a plugin command ("plugin:window|show") may run for a call from the
// window `window_label` whose page has the origin `origin`.
using PermissionCheck =
    std::function<bool(std::string_view key, std::string_view window_label, std::string_view origin)>;

struct AppConfig {
    std::vector<WindowSettings> windows;
    AssetSource assets;
    PermissionCheck permissions;
    // Sent as the Content-Security-Policy header of every page; none when empty.
    std::string content_security_policy;
    std::optional<Icon> icon;
    // Scripts put into every page of the program's origin after the shell's
    // own interface (window.__TOVRANE__), in this order: the registered
    // plugins' page scripts, which the program hands over with its settings.
    std::vector<std::string> page_scripts;
    // Seconds after the page has loaded before the shell shows a window that
    // the page has not shown itself (so no invisible process is left behind).
    double fallback_show_seconds = 3.0;
    // Lets WebKit's WebDriver drive the window. Only test programs set it;
    // the product has no switch for it.
    bool allow_automation = false;
};

// Components that start-up registers: each brings its plugin commands (their
// page scripts come with the configuration, `AppConfig::page_scripts`).
enum class Plugin {
    Opener,  // "shell": opens web and mail addresses with the system's opener
    Dialog,  // "dialog": native folder picker; the page's alert and confirm go through it
};

// Called once on the window's thread after the windows exist, before the
// message loop runs.
using SetupHook = std::function<void(AppHandle& app)>;

// The shell could not start (no display, no web view).
class ShellError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Builder {
  public:
    virtual ~Builder() = default;
    virtual void plugin(Plugin plugin) = 0;
    // Keeps a value alive for the life of the application under a name;
    // commands reach it through their own context.
    virtual void manage(std::string name, std::shared_ptr<const void> value) = 0;
    virtual void setup(SetupHook hook) = 0;
    virtual void invoke_handler(Handler handler) = 0;
    // Builds the application, creates its windows, runs the setup hook and
    // the message loop. Closing the last window ends the process with code 0
    // (a real shell does not return); throws ShellError when it cannot start.
    virtual int run(AppConfig config) = 0;
};

}  // namespace shell

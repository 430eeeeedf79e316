#pragma once
// The rules of the application's own origin, kept apart from the window code
// so they are tested without a display: how a request path finds its asset,
// which addresses the window may load or hand to the system's opener, and how
// a call from the page is read.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/app.hpp"
#include "shell/command.hpp"

namespace shell::web {

inline constexpr std::string_view kScheme = "tovrane";
// Pages of the program are served at this origin and nowhere else.
inline constexpr std::string_view kOrigin = "tovrane://localhost";

// The address of a path at the program's origin ("index.html" ->
// "tovrane://localhost/index.html").
std::string own_url(std::string_view path);

// True when the address is a page of the program's origin (scheme and host
// compared exactly, any path).
bool is_own_origin(std::string_view uri);

// Addresses a "_blank" link or `plugin:shell|open` may hand to the system's
// opener: "http:", "https:", "mailto:" and "tel:" addresses (scheme in any
// letter case) with something after the scheme and no control characters or
// spaces; never a file, a program or another scheme's handler.
bool is_opener_address(std::string_view uri);

// The content type sent for a key, by its file extension (in any letter
// case); text types carry "; charset=utf-8", unknown extensions are
// application/octet-stream.
std::string content_type_for(std::string_view key);

// Serving by path: removes one trailing "/", percent-decodes, removes one
// leading "/", takes "index.html" for nothing; then tries the key, the key
// with ".html", the key followed by "/index.html" and "index.html". A path
// that does not decode (a bad escape, a NUL) is not served.
std::optional<Asset> find_asset(const AssetSource& source, std::string_view request_path);

// One message from the page's bridge script.
struct PageMessage {
    enum class Kind { Call, Drag } kind = Kind::Call;
    std::string command;
    std::variant<Json, Bytes> args;
};
// Reads {"cmd": name, "args": value} or {"cmd": name, "bytes": [numbers]}
// or {"drag": true}. Nothing when the text is not such a message.
std::optional<PageMessage> parse_page_message(std::string_view text);

// What goes back to the page for one call: "1" and the answer's JSON text,
// or "0" and the rejection's JSON text.
std::string answer_text(bool ok, std::string_view json_text);

// "Command {} not allowed by ACL"
std::string not_allowed_text(std::string_view command);

// The shell's interface, put into every page of the program's origin before
// its own scripts run: window.__TOVRANE__ (invoke, listen, the current
// window) and the drag regions.
std::string bridge_script(std::string_view window_label);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace shell::web

/*
 * Holds the rules between the shell and its web page: which addresses belong to the app, which
 * asset answers a request, and how messages and events are encoded. A request path is decoded
 * once, then tried against a series of keys in the asset source. Page messages arrive as JSON text
 * for parse_page_message, and answers go back through answer_text in the form the script from
 * bridge_script takes apart. That script must have run in the page before event_script has any
 * effect. The functions keep no state between calls.
 */
#include "shell/web_rules.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "host/text.hpp"

namespace shell::web {
namespace {

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A broken escape or a NUL, raw or
// written as %00, rejects the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: "%41" passes with i = 0 and size 3, while
            // "a%4" fails with i = 1.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = host::text::hex_digit_value(text[i + 1]);
            const int lo = host::text::hex_digit_value(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0')
            return std::nullopt;
        out += c;
    }
    return out;
}

std::optional<Asset> lookup(const AssetSource& source, const std::string& key) {
    auto asset = source(key);
    // A type set by the source wins. Otherwise it comes from the key that matched, not the
    // requested path, so "/about" served from "/about.html" still gets the HTML type.
    if (asset && asset->content_type.empty())
        asset->content_type = content_type_for(key);
    return asset;
}

}  // namespace

// Strips all leading slashes before adding one, so "a", "/a" and "//a" give the same address and
// an empty path gives the origin followed by "/".
std::string own_url(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return fmt::format("{}/{}", kOrigin, path);
}

bool is_own_origin(std::string_view uri) {
    if (!uri.starts_with(kOrigin))
        return false;
    // The prefix alone is not enough: a longer host name or an added port could begin with the
    // same characters. The origin must end the address or be followed by a path, query or
    // fragment.
    const std::string_view rest = uri.substr(kOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_opener_address(std::string_view uri) {
    // Spaces and control characters are refused anywhere in the address. The unsigned type
    // matters: with a signed char, bytes from 0x80 up would be negative and fail the first test.
    for (const unsigned char c : uri)
        if (c <= 0x20 || c == 0x7f)
            return false;
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string scheme = host::text::ascii_lower(uri.substr(0, colon));
    const std::string_view rest = uri.substr(colon + 1);
    if (scheme == "http" || scheme == "https")
        return rest.starts_with("//") && rest.size() > 2;
    if (scheme == "mailto" || scheme == "tel")
        return !rest.empty();
    return false;
}

std::string content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
    }};
    // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension and
    // gets the fallback type, while "/js/app.min.JS" yields ".js".
    const auto slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string ext = host::text::ascii_lower(name.substr(dot));
        for (const auto& [e, type] : kTypes)
            if (e == ext)
                return std::string(type);
    }
    return "application/octet-stream";
}

std::optional<Asset> find_asset(const AssetSource& source, std::string_view request_path) {
    if (!source)
        return std::nullopt;
    // One trailing slash is dropped so that "/docs/" and "/docs" try the same keys. This happens
    // before decoding, so a final "%2F" is kept.
    if (!request_path.empty() && request_path.back() == '/')
        request_path.remove_suffix(1);
    auto decoded = percent_decode(request_path);
    if (!decoded)
        return std::nullopt;
    std::string& path = *decoded;
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    if (path.empty())
        path = "index.html";
    // The order decides which asset wins: "/docs" tries "/docs", "/docs.html", "/docs/index.html"
    // and finally "/index.html". Because of that last key, an unknown path yields the start page
    // where the source has one, and not an empty result.
    for (const std::string& key :
         {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
        if (auto asset = lookup(source, key))
            return asset;
    }
    return std::nullopt;
}

std::optional<PageMessage> parse_page_message(std::string_view text) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which is handled
    // like any other unusable message.
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return std::nullopt;
    PageMessage out;
    // A "drag" key settles the message before "cmd" is looked at: true makes it a drag even if a
    // command is present, and any other value rejects it.
    if (auto drag = message.find("drag"); drag != message.end()) {
        if (!drag->is_boolean() || !drag->get<bool>())
            return std::nullopt;
        out.kind = PageMessage::Kind::Drag;
        return out;
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string())
        return std::nullopt;
    out.command = cmd->get<std::string>();
    // "bytes" takes precedence over "args", which is then ignored. The script sends binary
    // arguments this way, as an array of numbers.
    if (auto bytes = message.find("bytes"); bytes != message.end()) {
        if (!bytes->is_array())
            return std::nullopt;
        Bytes data;
        data.reserve(bytes->size());
        for (const auto& b : *bytes) {
            // One bad element rejects the whole message: 255 is accepted, but 256, -1 and 1.5 are
            // not. The range is checked before the cast, which would otherwise wrap 256 to 0.
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
                return std::nullopt;
            data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
        out.args = std::move(data);
        return out;
    }
    auto args = message.find("args");
    // Missing arguments become JSON null, the same value the script sends when invoke is called
    // without any.
    out.args = args == message.end() ? Json() : std::move(*args);
    return out;
}

// The first character tells the page whether to resolve or reject, and the script parses the rest
// as JSON in both cases. An error text must therefore arrive already quoted: a success with null
// gives "1null", a failure gives 0"text".
std::string answer_text(bool ok, std::string_view json_text) {
    std::string out(ok ? "1" : "0");
    out += json_text;
    return out;
}

// Returns bare text, which has to be encoded as a JSON string before answer_text can carry it.
std::string not_allowed_text(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

namespace {

// The core interface. LABEL is replaced by the window's label as a JSON
// string. Rejections are the bare error text, never an Error object, because
// the wizard shows the text as it stands.
constexpr std::string_view kCoreScript = R"JS((() => {
  if (window.__TOVRANE__) return;
  const label = LABEL;
  const channel = window.webkit.messageHandlers.tovrane;
  const post = channel.postMessage.bind(channel);
  const text = (e) => (typeof e === 'string' ? e : e && e.message !== undefined ? String(e.message) : String(e));
  const bytesOf = (a) => {
    if (a instanceof ArrayBuffer) return Array.from(new Uint8Array(a));
    if (ArrayBuffer.isView(a)) return Array.from(new Uint8Array(a.buffer, a.byteOffset, a.byteLength));
    return null;
  };
  const invoke = (cmd, args) => {
    let message;
    try {
      const bytes = bytesOf(args);
      message = JSON.stringify(bytes ? { cmd: String(cmd), bytes } : { cmd: String(cmd), args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(message).then(
      (answer) => {
        const value = JSON.parse(answer.slice(1));
        if (answer.charAt(0) === '1') return value;
        throw value;
      },
      (e) => { throw text(e); });
  };
  const listeners = new Map();
  let nextId = 1;
  const ipc = Object.freeze({
    emit(event, payloadText) {
      let payload;
      try { payload = JSON.parse(payloadText); } catch (e) { return; }
      for (const entry of Array.from(listeners.values())) {
        if (entry.event !== event) continue;
        try { entry.handler(payload); } catch (e) { console.error(e); }
      }
    },
    drag() { post(JSON.stringify({ drag: true })).catch(() => {}); },
  });
  Object.defineProperty(window, '__TOVRANE_IPC__', { value: ipc });
  const listen = (event, handler) => {
    const id = nextId++;
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(() => {
      listeners.set(id, { event: String(event), handler });
      return () => {
        if (listeners.delete(id))
          invoke('plugin:event|unlisten', { event: String(event), eventId: id }).catch(() => {});
      };
    });
  };
  const windowCall = (command, extra) => invoke('plugin:window|' + command, Object.assign({ label }, extra || {}));
  const api = Object.freeze({
    invoke,
    listen,
    window: Object.freeze({
      label,
      show: () => windowCall('show'),
      minimize: () => windowCall('minimize'),
      close: () => windowCall('close'),
      hide: () => windowCall('hide'),
      setClosable: (value) => windowCall('set_closable', { value: !!value }),
    }),
  });
  Object.defineProperty(window, '__TOVRANE__', { value: api, enumerable: true });
  // Drag regions: a left press on an element that carries the marker moves
  // the frameless window, a double press toggles maximize.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute('data-tovrane-drag-region')) return;
    if (t.getAttribute('data-tovrane-drag-region') === 'false') return;
    if (e.detail === 2) {
      windowCall('internal_toggle_maximize').catch(() => {});
    } else {
      e.preventDefault();
      ipc.drag();
    }
  }, true);
})();
)JS";

}  // namespace

// The label goes in as a JSON string, quotes included, so quotes or backslashes in it cannot break
// the script: "main" produces const label = "main". Only the first LABEL is replaced, so the
// placeholder must stay ahead of any other use of that word in kCoreScript.
std::string bridge_script(std::string_view window_label) {
    std::string script(kCoreScript);
    const std::string label = to_json_text(Json(std::string(window_label)));
    script.replace(script.find("LABEL"), 5, label);
    return script;
}

// The payload is encoded a second time, so the page receives a string literal that emit parses
// itself; {"a":1} travels as "{\"a\":1}". Text that is not valid JSON is then dropped by emit
// instead of breaking the whole statement. The leading check makes the script do nothing in a page
// without the bridge.
std::string event_script(std::string_view event, std::string_view payload_json) {
    return fmt::format("window.__TOVRANE_IPC__ && window.__TOVRANE_IPC__.emit({}, {});",
                       to_json_text(Json(std::string(event))), to_json_text(Json(std::string(payload_json))));
}

}  // namespace shell::web

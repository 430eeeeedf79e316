/*
 * Decides which commands a page may call. The constant tables become plugin manifests, and the
 * grant's identifiers are expanded against them into a table keyed by command, such as
 * "plugin:window|close". An identifier that fits no manifest or command throws during that
 * expansion, so a misspelt grant shows up when the context is built and not at a later call. After
 * that a check is a lookup of the command followed by a match of the window label, with denied
 * entries taking precedence over allowed ones.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <span>

#include "installer/context/permissions.hpp"

namespace installer {

namespace {

// Commands are spelt with underscores and permissions with hyphens: "set_closable" is granted as
// "allow-set-closable".
std::string hyphenated(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// The shell's plugins and their commands. Each plugin lists first the
// commands its default set opens: read-only queries and harmless calls,
// never a command that changes a window, runs a program or asks the user.
constexpr std::string_view kCoreSets[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};
// The order matters: the row in kPlugins opens the first seven by count. Moving a command across
// that border, or adding one before it, changes what the default set grants unless the count is
// changed too.
constexpr std::string_view kApp[] = {
    "version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
    // not opened by default
    "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
    "set_app_theme", "set_dock_visibility"};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"};
constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {"get_by_id",
                                      "new",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_icon_as_template",
                                      "set_menu",
                                      "set_show_menu_on_left_click",
                                      "set_temp_dir_path",
                                      "set_title",
                                      "set_tooltip",
                                      "set_visible"};
// The first four are opened by count, so new commands that should stay closed belong after them.
constexpr std::string_view kWebview[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
    // not opened by default
    "create_webview", "create_webview_window", "set_webview_size", "set_webview_position",
    "set_webview_focus", "set_webview_auto_resize", "set_webview_zoom", "set_webview_background_color",
    "webview_hide", "webview_show", "webview_close", "reparent", "clear_all_browsing_data", "print"};
// The 25 queries and the one change after them make up the 26 that the plugin row opens. A command
// inserted among them would push the last one out of the default set.
constexpr std::string_view kWindow[] = {
    // the read-only queries
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
    "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
    "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
    "theme", "title",
    // the one change the default set opens
    "internal_toggle_maximize",
    // not opened by default
    "close", "hide", "minimize", "show", "set_closable", "start_dragging", "toggle_maximize", "maximize",
    "unmaximize", "set_title", "set_size", "set_position", "destroy", "create", "center",
    "request_user_attention", "set_resizable", "set_maximizable", "set_minimizable", "set_decorations",
    "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces",
    "set_content_protected", "set_min_size", "set_max_size", "set_size_constraints", "set_fullscreen",
    "set_simple_fullscreen", "set_focus", "set_focusable", "set_skip_taskbar", "set_cursor_grab",
    "set_cursor_visible", "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events",
    "start_resize_dragging", "set_progress_bar", "set_badge_count", "set_overlay_icon", "set_badge_label",
    "set_icon", "set_title_bar_style", "set_theme", "set_background_color", "unminimize", "set_enabled"};
constexpr std::string_view kDialog[] = {"ask", "confirm", "message", "save", "open"};
constexpr std::string_view kShell[] = {"open", "execute", "spawn", "kill", "stdin_write"};

// The views refer to the constant arrays above, so a row owns nothing. Leaving out commands, as
// "core" does, gives a plugin that only bundles the sets of others.
struct PluginRow {
    std::string_view key;
    std::span<const std::string_view> commands{};
    std::size_t opened = 0;                    // the default set opens the first this many commands
    std::span<const std::string_view> sets{};  // other plugins' sets the default set names
};

// Larger than any list, and cut down to the list's length when the manifests are made, so a fully
// opened list can grow without a count to update.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

constexpr PluginRow kPlugins[] = {
    {.key = "core", .sets = kCoreSets},
    {.key = "core:app", .commands = kApp, .opened = 7},
    {.key = "core:event", .commands = kEvent, .opened = kAll},
    {.key = "core:image", .commands = kImage, .opened = kAll},
    {.key = "core:menu", .commands = kMenu, .opened = kAll},
    {.key = "core:path", .commands = kPath, .opened = kAll},
    {.key = "core:resources", .commands = kResources, .opened = kAll},
    {.key = "core:tray", .commands = kTray, .opened = kAll},
    {.key = "core:webview", .commands = kWebview, .opened = 4},
    {.key = "core:window", .commands = kWindow, .opened = 26},
    {.key = "dialog", .commands = kDialog, .opened = kAll},
    {.key = "shell", .commands = kShell, .opened = 1},
};

std::vector<PluginManifest> make_manifests() {
    std::vector<PluginManifest> manifests;
    for (const PluginRow& row : kPlugins) {
        // The reference is used only within this round; the next emplace_back may move the
        // elements.
        PluginManifest& m = manifests.emplace_back();
        m.key = row.key;
        m.commands.assign(row.commands.begin(), row.commands.end());
        // Set names hold a colon and the permissions added below do not. The resolver tells the
        // two kinds apart by that colon.
        m.default_set.assign(row.sets.begin(), row.sets.end());
        // The minimum is required, since calling first with more than the span's length is
        // undefined.
        for (auto command : row.commands.first(std::min(row.opened, row.commands.size())))
            m.default_set.push_back("allow-" + hyphenated(command));
    }
    return manifests;
}

}  // namespace

// Built on the first call and kept for the rest of the run, so references into it stay valid.
// Initialisation of a local static is thread-safe.
const std::vector<PluginManifest>& plugin_manifests() {
    static const std::vector<PluginManifest> manifests = make_manifests();
    return manifests;
}

// Applies to windows with any label, but only to local content. The dialog and shell plugins are
// granted by single commands and not by their default sets, so "dialog:allow-open" brings in none
// of the other dialogs. The event commands are also reached through "core:default" and so get two
// equal entries, which does not alter the outcome of a check.
const Grant& program_grant() {
    static const Grant grant{
        {"*"},
        ExecutionContext::Local,
        {"core:default", "core:window:allow-close", "core:window:allow-hide", "core:window:allow-minimize",
         "core:window:allow-show", "core:window:allow-set-closable", "dialog:allow-open", "shell:allow-open",
         "core:event:allow-emit", "core:event:allow-emit-to", "core:event:allow-listen",
         "core:event:allow-unlisten"}};
    return grant;
}

namespace {

// Holds the state of one expansion: the same entry is copied to each command the grant reaches,
// and the table collects them. The manifests are held by reference and must outlive the resolver.
struct Resolver {
    const std::vector<PluginManifest>& manifests;
    CommandEntry entry;
    CommandTable table;

    const PluginManifest* manifest(std::string_view key) const {
        for (const auto& m : manifests)
            if (m.key == key)
                return &m;
        return nullptr;
    }

    // The plugin key of a command key: "core:window" -> "window".
    static std::string_view short_name(std::string_view key) {
        // "core:window" and "close" thus end up as "plugin:window|close", while a key such as
        // "dialog" is used unchanged.
        return key.starts_with("core:") ? key.substr(5) : key;
    }

    // Expands one permission of a plugin. "core:default" leads to "core:window:default" at depth
    // 1, and that to "allow-theme" at depth 2, which finally adds a table entry. The full
    // identifier is passed along for the error texts.
    void add(const PluginManifest& plugin, std::string_view permission, std::string_view full_id, int depth) {
        // Sets may name other sets, so a cycle is possible in the data; the limit turns it into an
        // error instead of endless recursion.
        if (depth > 16)
            throw PermissionError(fmt::format("permission set {} nests too deeply", full_id));
        if (permission == "default") {
            for (const std::string& member : plugin.default_set) {
                // A colon marks an identifier that names its own plugin and has to be looked up
                // again. Without one, the member is a permission of the current plugin.
                if (member.find(':') != std::string_view::npos)
                    add_id(member, depth + 1);
                else
                    add(plugin, member, fmt::format("{}:{}", plugin.key, member), depth + 1);
            }
            return;
        }
        if (permission.starts_with("allow-")) {
            std::string_view wanted = permission.substr(6);
            for (auto command : plugin.commands) {
                // The comparison uses the hyphenated spelling, but the table key keeps the
                // command's own underscores, because calls are looked up by that name.
                if (hyphenated(command) == wanted) {
                    table[fmt::format("plugin:{}|{}", short_name(plugin.key), command)].push_back(entry);
                    return;
                }
            }
        }
        // Reached by a command the plugin does not list and by a permission that is neither
        // "default" nor starts with "allow-".
        throw PermissionError(fmt::format("unknown permission {}", full_id));
    }

    // "<plugin>:<permission>", where the plugin key itself may hold colons:
    // the longest manifest key that prefixes the identifier wins.
    void add_id(std::string_view id, int depth) {
        const PluginManifest* best = nullptr;
        for (const auto& m : manifests) {
            // For "core:window:allow-close" both "core" and "core:window" fit. The shorter would
            // leave "window:allow-close", which is no known permission. Requiring the colon right
            // after the key keeps "core" from matching a longer word that merely begins with it.
            if (id.size() > m.key.size() && id.starts_with(m.key) && id[m.key.size()] == ':' &&
                (!best || m.key.size() > best->key.size()))
                best = &m;
        }
        if (!best)
            throw PermissionError(fmt::format("unknown permission {}", id));
        add(*best, id.substr(best->key.size() + 1), id, depth);
    }
};

// Glob match with "*" (any run, also empty) and "?" (one byte).
bool glob_match(std::string_view pattern, std::string_view text) {
    // Walks both texts once and remembers only the latest star: star is its place in the pattern,
    // and mark is where the text not yet taken by it begins.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the star takes one more byte and matching resumes just behind it. With
            // "a*c" against "abcc" it first takes "b", finds a "c" left over at the end, and then
            // succeeds by taking "bc".
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so only trailing stars, which may match nothing, can be left in the
    // pattern.
    return p == pattern.size();
}

// Context and window must fit within the same entry. An empty list matches nothing.
bool matches(const std::vector<CommandEntry>& entries, std::string_view window_label) {
    for (const auto& e : entries) {
        if (e.context != ExecutionContext::Local)
            continue;
        for (const auto& pattern : e.windows)
            if (glob_match(pattern, window_label))
                return true;
    }
    return false;
}

}  // namespace

// The first identifier that cannot be resolved throws, so no partial table is returned.
CommandTable resolve_grant(const std::vector<PluginManifest>& manifests, const Grant& grant) {
    Resolver r{manifests, CommandEntry{grant.context, grant.windows, {}, std::nullopt}, {}};
    for (auto id : grant.permissions) r.add_id(id, 0);
    // The table is a member of a local object and would be copied without the explicit move.
    return std::move(r.table);
}

// The denied table starts out empty, so the grant alone decides about plugin commands.
PermissionData build_permissions() {
    return PermissionData{resolve_grant(plugin_manifests(), program_grant()), {}, false};
}

// Foreign origins are refused before anything else. Names without the "plugin:" prefix then pass
// without a lookup, so the tables restrict plugin commands only. A plugin command that is not in
// the allowed table is refused.
bool is_allowed(const PermissionData& permissions, std::string_view name, std::string_view window_label,
                CallOrigin origin) {
    if (origin != CallOrigin::Own)
        return false;
    if (!name.starts_with("plugin:"))
        return true;
    auto allowed = permissions.allowed.find(name);
    if (allowed == permissions.allowed.end() || !matches(allowed->second, window_label))
        return false;
    // A matching denied entry overrules the grant, while one for other windows leaves it in force.
    auto denied = permissions.denied.find(name);
    return denied == permissions.denied.end() || !matches(denied->second, window_label);
}

}  // namespace installer

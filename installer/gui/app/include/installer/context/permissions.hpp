#pragma once
// What the page may call. Plugin commands ("plugin:<plugin>|<command>") run
// only when the allowed-command table, resolved once from the plugins'
// permission manifests and the program's one grant, holds their key with an
// entry that matches the caller. The program's own commands need no entry.
// Everything is refused for a page that is not one of the program's own.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// One plugin's permission set. Every command has a permission
// "allow-<command>" and "deny-<command>" (underscores written as hyphens);
// "default" names the default set, whose members are permission identifiers:
// the plugin's own ("allow-show") or another plugin's set ("core:path:default").
struct PluginManifest {
    std::string_view key;  // "core:window", "dialog"
    std::vector<std::string_view> commands;
    std::vector<std::string> default_set;
};

// The twelve manifests, in order: core, core:app, core:event, core:image,
// core:menu, core:path, core:resources, core:tray, core:webview, core:window,
// dialog, shell.
const std::vector<PluginManifest>& plugin_manifests();

enum class ExecutionContext { Local, Remote };

// Rights given to windows whose labels match `windows` (glob patterns with "*"
// and "?"), for pages of the given context.
struct Grant {
    std::vector<std::string> windows;
    ExecutionContext context = ExecutionContext::Local;
    // Permission identifiers: "<plugin>:default", "<plugin>:allow-<command>", or
    // "core:default" for the shell's whole default set.
    std::vector<std::string_view> permissions;
};

// The program's one grant: the core default set; the window's close, hide,
// minimize, show and set_closable; the dialog plugin's open; the shell
// plugin's open; the event plugin's four commands once more.
const Grant& program_grant();

struct CommandEntry {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::size_t> scope;  // never set: no permission here carries a scope
    bool operator==(const CommandEntry&) const = default;
};

// Command key -> entries; a key granted twice holds two entries.
using CommandTable = std::map<std::string, std::vector<CommandEntry>, std::less<>>;

struct PermissionData {
    CommandTable allowed;
    CommandTable denied;       // empty: nothing is denied
    bool has_own_acl = false;  // the program defines no permissions for its own commands
};

// A grant names a permission or set that no manifest has.
class PermissionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Resolves a grant against manifests into the allowed-command table.
CommandTable resolve_grant(const std::vector<PluginManifest>& manifests, const Grant& grant);

// The program's permission data (95 allowed keys).
PermissionData build_permissions();

// Whether the page that makes the call is one the program serves itself.
enum class CallOrigin { Own, Foreign };

// The shell asks this for every call from a page, before anything runs.
// A "plugin:" name passes only from an own page, when its key stands in the
// allowed table with an entry whose window pattern matches `window_label` and
// no denied entry matches. Any other name is the program's own command: it
// passes from an own page (the command handler then runs it or answers
// "Command {} not found") and never from another page.
bool is_allowed(const PermissionData& permissions, std::string_view name, std::string_view window_label,
                CallOrigin origin);

}  // namespace installer

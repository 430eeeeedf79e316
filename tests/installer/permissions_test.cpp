/*
 * Pins down which commands a page may call: the plugin manifests, the table of grants and the
 * check made for a call. A grant names window patterns, a context and permissions; resolve_grant
 * looks these up in the manifests and yields a table keyed "plugin:name|command", which is_allowed
 * then consults together with the denied entries. The tests of the real grants share one table
 * from data(), while GrantResolution uses small made-up manifests to show the rules on their own.
 * A change to the real manifests or grants shows up in the counts and in the full key list, which
 * have to change with it.
 */
#include "installer/context/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "installer/commands/commands.hpp"

namespace {

using installer::CallOrigin;

// Builds the real tables at the first call and keeps them for the later tests. The reference is
// const, so no test can disturb another; a test that needs different entries makes its own
// PermissionData, as GrantResolution does.
const installer::PermissionData& data() {
    static const installer::PermissionData d = installer::build_permissions();
    return d;
}

TEST(Permissions, ManifestsOfTheTwelvePlugins) {
    // Compared index by index, so the order of the manifests counts as well as their content.
    // "core" is listed although it has no commands of its own.
    const std::vector<std::pair<std::string_view, std::size_t>> expected = {
        {"core", 0},          {"core:app", 14},    {"core:event", 4},     {"core:image", 5},
        {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1}, {"core:tray", 11},
        {"core:webview", 18}, {"core:window", 76}, {"dialog", 5},         {"shell", 5}};
    const auto& manifests = installer::plugin_manifests();
    // Stops the test here on a mismatch, because the loop indexes manifests by the length of the
    // expected list and would read past the end of a shorter one.
    ASSERT_EQ(manifests.size(), expected.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(manifests[i].key, expected[i].first);
        EXPECT_EQ(manifests[i].commands.size(), expected[i].second) << manifests[i].key;
        // A set drops repeated names, so its size falls below the command count when a name occurs
        // twice. Without this, a duplicate could hide a missing command: the count alone would
        // still fit.
        std::set<std::string_view> unique(manifests[i].commands.begin(), manifests[i].commands.end());
        EXPECT_EQ(unique.size(), manifests[i].commands.size())
            << manifests[i].key << " names a command twice";
        total += manifests[i].commands.size();
    }
    // The sum of the twelve counts above. Changing a row means changing this number too, which
    // guards against an accidental edit of the table.
    EXPECT_EQ(total, 169u);
}

// Of the 169 commands in the manifests, 95 are granted. The event, image, menu, path, resources
// and tray plugins have as many keys here as they have commands, while app has 7 of 14, window 31
// of 76, webview 4 of 18, and dialog and shell one of five each. The key leaves out the "core:" of
// the manifest: a command of "core:app" becomes "plugin:app|version".
TEST(Permissions, AllowedTableHoldsExactlyTheNinetyFiveKeys) {
    const std::vector<std::string> expected = {"plugin:app|bundle_type",
                                               "plugin:app|identifier",
                                               "plugin:app|name",
                                               "plugin:app|register_listener",
                                               "plugin:app|remove_listener",
                                               "plugin:app|shell_version",
                                               "plugin:app|version",
                                               "plugin:dialog|open",
                                               "plugin:event|emit",
                                               "plugin:event|emit_to",
                                               "plugin:event|listen",
                                               "plugin:event|unlisten",
                                               "plugin:image|from_bytes",
                                               "plugin:image|from_path",
                                               "plugin:image|new",
                                               "plugin:image|rgba",
                                               "plugin:image|size",
                                               "plugin:menu|append",
                                               "plugin:menu|create_default",
                                               "plugin:menu|get",
                                               "plugin:menu|insert",
                                               "plugin:menu|is_checked",
                                               "plugin:menu|is_enabled",
                                               "plugin:menu|items",
                                               "plugin:menu|new",
                                               "plugin:menu|popup",
                                               "plugin:menu|prepend",
                                               "plugin:menu|remove",
                                               "plugin:menu|remove_at",
                                               "plugin:menu|set_accelerator",
                                               "plugin:menu|set_as_app_menu",
                                               "plugin:menu|set_as_help_menu_for_nsapp",
                                               "plugin:menu|set_as_window_menu",
                                               "plugin:menu|set_as_windows_menu_for_nsapp",
                                               "plugin:menu|set_checked",
                                               "plugin:menu|set_enabled",
                                               "plugin:menu|set_icon",
                                               "plugin:menu|set_text",
                                               "plugin:menu|text",
                                               "plugin:path|basename",
                                               "plugin:path|dirname",
                                               "plugin:path|extname",
                                               "plugin:path|is_absolute",
                                               "plugin:path|join",
                                               "plugin:path|normalize",
                                               "plugin:path|resolve",
                                               "plugin:path|resolve_directory",
                                               "plugin:resources|close",
                                               "plugin:shell|open",
                                               "plugin:tray|get_by_id",
                                               "plugin:tray|new",
                                               "plugin:tray|remove_by_id",
                                               "plugin:tray|set_icon",
                                               "plugin:tray|set_icon_as_template",
                                               "plugin:tray|set_menu",
                                               "plugin:tray|set_show_menu_on_left_click",
                                               "plugin:tray|set_temp_dir_path",
                                               "plugin:tray|set_title",
                                               "plugin:tray|set_tooltip",
                                               "plugin:tray|set_visible",
                                               "plugin:webview|get_all_webviews",
                                               "plugin:webview|internal_toggle_devtools",
                                               "plugin:webview|webview_position",
                                               "plugin:webview|webview_size",
                                               "plugin:window|available_monitors",
                                               "plugin:window|close",
                                               "plugin:window|current_monitor",
                                               "plugin:window|cursor_position",
                                               "plugin:window|get_all_windows",
                                               "plugin:window|hide",
                                               "plugin:window|inner_position",
                                               "plugin:window|inner_size",
                                               "plugin:window|internal_toggle_maximize",
                                               "plugin:window|is_always_on_top",
                                               "plugin:window|is_closable",
                                               "plugin:window|is_decorated",
                                               "plugin:window|is_enabled",
                                               "plugin:window|is_focused",
                                               "plugin:window|is_fullscreen",
                                               "plugin:window|is_maximizable",
                                               "plugin:window|is_maximized",
                                               "plugin:window|is_minimizable",
                                               "plugin:window|is_minimized",
                                               "plugin:window|is_resizable",
                                               "plugin:window|is_visible",
                                               "plugin:window|minimize",
                                               "plugin:window|monitor_from_point",
                                               "plugin:window|outer_position",
                                               "plugin:window|outer_size",
                                               "plugin:window|primary_monitor",
                                               "plugin:window|scale_factor",
                                               "plugin:window|set_closable",
                                               "plugin:window|show",
                                               "plugin:window|theme",
                                               "plugin:window|title"};
    ASSERT_EQ(expected.size(), 95u);
    // The keys are compared below in the order in which the table is walked, so the list must be
    // sorted by byte value. A new key goes to its sorted place, not to the end:
    // "plugin:event|emit" comes before "plugin:event|emit_to".
    ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end()));
    std::vector<std::string> keys;
    for (const auto& [key, entries] : data().allowed) keys.push_back(key);
    // Comparing the whole lists catches a key too many as well as a key too few; an extra grant is
    // as much a failure here as a lost one.
    EXPECT_EQ(keys, expected);

    // What a granted key is expected to hold: local pages only, in a window with any label.
    const installer::CommandEntry one{installer::ExecutionContext::Local, {"*"}, {}, std::nullopt};
    for (const auto& [key, entries] : data().allowed) {
        // Equal entries are kept, not merged: "plugin:event|listen" has two copies and
        // "plugin:window|show" has one. The "|" in the prefix keeps a plugin whose name merely
        // begins with "event" from matching.
        std::size_t copies = key.starts_with("plugin:event|") ? 2 : 1;
        EXPECT_EQ(entries, std::vector<installer::CommandEntry>(copies, one)) << key;
    }
    // With no denied entries, the refusals in the Checker test come from a missing key or a
    // foreign origin.
    EXPECT_TRUE(data().denied.empty());
    EXPECT_FALSE(data().has_own_acl);
}

// One call as is_allowed sees it, with the expected answer: the command name, the label of the
// calling window and whether the page is the program's own.
struct CheckCase {
    const char* name;
    const char* window;
    CallOrigin origin;
    bool allowed;
};

TEST(Permissions, Checker) {
    // The name is looked up exactly, so "Show" with a capital and "show " with a trailing blank
    // are refused. The "plugin:" prefix decides which rule applies: the bare prefix is refused for
    // want of a key, while "no_such_command" passes as one of the program's own commands.
    const CheckCase cases[] = {
        // granted keys, from the main window and from any other window (pattern "*")
        {"plugin:window|show", "main", CallOrigin::Own, true},
        {"plugin:window|minimize", "main", CallOrigin::Own, true},
        {"plugin:window|close", "main", CallOrigin::Own, true},
        {"plugin:event|listen", "main", CallOrigin::Own, true},
        {"plugin:window|internal_toggle_maximize", "main", CallOrigin::Own, true},
        {"plugin:dialog|open", "main", CallOrigin::Own, true},
        {"plugin:shell|open", "other", CallOrigin::Own, true},
        // keys outside the table
        {"plugin:window|start_dragging", "main", CallOrigin::Own, false},
        {"plugin:window|toggle_maximize", "main", CallOrigin::Own, false},
        {"plugin:window|maximize", "main", CallOrigin::Own, false},
        {"plugin:window|unmaximize", "main", CallOrigin::Own, false},
        {"plugin:window|set_title", "main", CallOrigin::Own, false},
        {"plugin:window|set_size", "main", CallOrigin::Own, false},
        {"plugin:window|set_position", "main", CallOrigin::Own, false},
        {"plugin:window|destroy", "main", CallOrigin::Own, false},
        {"plugin:window|create", "main", CallOrigin::Own, false},
        {"plugin:dialog|ask", "main", CallOrigin::Own, false},
        {"plugin:dialog|confirm", "main", CallOrigin::Own, false},
        {"plugin:dialog|message", "main", CallOrigin::Own, false},
        {"plugin:dialog|save", "main", CallOrigin::Own, false},
        {"plugin:shell|execute", "main", CallOrigin::Own, false},
        {"plugin:shell|spawn", "main", CallOrigin::Own, false},
        {"plugin:shell|kill", "main", CallOrigin::Own, false},
        {"plugin:shell|stdin_write", "main", CallOrigin::Own, false},
        {"plugin:webview|print", "main", CallOrigin::Own, false},
        {"plugin:webview|set_webview_zoom", "main", CallOrigin::Own, false},
        {"plugin:app|app_hide", "main", CallOrigin::Own, false},
        {"plugin:window|Show", "main", CallOrigin::Own, false},
        {"plugin:window|show ", "main", CallOrigin::Own, false},
        {"plugin:", "main", CallOrigin::Own, false},
        // another origin gets nothing, not even granted keys or own commands
        {"plugin:window|show", "main", CallOrigin::Foreign, false},
        {"plugin:event|listen", "main", CallOrigin::Foreign, false},
        {"start_install", "main", CallOrigin::Foreign, false},
        // own commands pass from own pages without a table entry; the command
        // handler answers for names it does not know
        {"start_install", "main", CallOrigin::Own, true},
        {"get_app_mode", "other", CallOrigin::Own, true},
        {"no_such_command", "main", CallOrigin::Own, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(installer::is_allowed(data(), c.name, c.window, c.origin), c.allowed)
            << c.name << " from " << c.window << (c.origin == CallOrigin::Own ? " (own)" : " (foreign)");
    // Runs over the command list itself, so a newly added command is covered without a new row
    // above.
    for (auto command : installer::command_names())
        EXPECT_TRUE(installer::is_allowed(data(), command, "main", CallOrigin::Own)) << command;
}

// Names the plugin commands that the wizard cannot do without. The full key list would simply be
// edited along with a narrower grant; this shorter list is what then tells that a needed command
// was lost.
TEST(Permissions, EveryPluginCommandOfTheWizardIsGranted) {
    for (const char* name :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|show", "plugin:window|minimize",
          "plugin:window|close", "plugin:window|hide", "plugin:window|set_closable",
          "plugin:window|internal_toggle_maximize", "plugin:shell|open"})
        EXPECT_TRUE(installer::is_allowed(data(), name, "main", CallOrigin::Own)) << name;
}

TEST(Permissions, GrantResolution) {
    // Each manifest has a key, its commands and its default set. "core" has no commands but refers
    // to the default of "core:win", so "core:default" leads through "core:win:default" to
    // "allow-show" and ends as the key "plugin:win|show".
    const std::vector<installer::PluginManifest> manifests = {
        {"core", {}, {"core:win:default"}},
        {"core:win", {"show", "set_title", "close"}, {"allow-show"}},
        {"extra", {"run"}, {}},
    };
    using installer::ExecutionContext;
    // Only windows whose label matches the pattern; a local grant does not admit remote pages.
    auto table = installer::resolve_grant(
        manifests, {{"setup-*"}, ExecutionContext::Local, {"core:default", "core:win:allow-set-title"}});
    // Starts without denied entries; one is added further down, which is why this object is not
    // const.
    installer::PermissionData d{table, {}, false};
    EXPECT_TRUE(installer::is_allowed(d, "plugin:win|show", "setup-1", CallOrigin::Own));
    // "*" may stand for nothing, so the label "setup-" matches "setup-*". The permission is
    // written "allow-set-title" and the command "set_title": hyphens in the permission become
    // underscores in the key.
    EXPECT_TRUE(installer::is_allowed(d, "plugin:win|set_title", "setup-", CallOrigin::Own));
    // The key is in the table, but the label "main" does not match the pattern, and that alone is
    // enough to refuse.
    EXPECT_FALSE(installer::is_allowed(d, "plugin:win|show", "main", CallOrigin::Own));
    // "close" is in the manifest, but neither the default set nor the grant names it. Being listed
    // in a manifest grants nothing.
    EXPECT_FALSE(installer::is_allowed(d, "plugin:win|close", "setup-1", CallOrigin::Own));
    // A denied entry refuses a call that the allowed table admits.
    d.denied["plugin:win|show"].push_back({ExecutionContext::Local, {"setup-2"}, {}, std::nullopt});
    // The denied entry names "setup-2" only, so the same command still passes from "setup-1": a
    // denial is matched by window, not by key alone.
    EXPECT_TRUE(installer::is_allowed(d, "plugin:win|show", "setup-1", CallOrigin::Own));
    // "setup-2" matches the allowed pattern "setup-*" and the denied one as well, and the denial
    // wins.
    EXPECT_FALSE(installer::is_allowed(d, "plugin:win|show", "setup-2", CallOrigin::Own));
    // Remote-context entries never admit the program's own pages.
    auto remote = installer::resolve_grant(manifests, {{"*"}, ExecutionContext::Remote, {"extra:allow-run"}});
    // The pattern "*" admits the window, so the context is the only thing left that can refuse
    // this call.
    EXPECT_FALSE(installer::is_allowed({remote, {}, false}, "plugin:extra|run", "main", CallOrigin::Own));

    // In order: a command the manifest lacks, a deny form of a known command, an unknown plugin, a
    // plugin without a permission, a permission without a plugin, and a command spelled with its
    // underscore where the hyphen form is required.
    for (const char* bad : {"core:win:allow-destroy", "core:win:deny-show", "nope:default", "core:win",
                            "default", "core:win:allow-set_title"}) {
        // A name that cannot be resolved throws instead of being skipped, so a misspelled grant
        // fails when the table is built and not later as a refused call. Each name gets a grant of
        // its own, so one failure cannot stand in for another.
        EXPECT_THROW(installer::resolve_grant(manifests, {{"*"}, ExecutionContext::Local, {bad}}),
                     installer::PermissionError)
            << bad;
    }
}

}  // namespace

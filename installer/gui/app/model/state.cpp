#include "installer/model/state.hpp"

#include <utility>

#include "installer/model/command_error.hpp"
#include "installer/model/folder_name.hpp"

namespace installer {

nlohmann::ordered_json module_info_json(const ModuleInfo& m) {
    nlohmann::ordered_json o;
    o["id"] = m.id;
    o["name"] = m.name;
    o["description"] = m.description;
    o["icon"] = m.icon;
    o["required_extensions"] = m.required_extensions;
    return o;
}

StateHandle make_state(bool uninstall_mode, std::optional<std::string> detected_install_dir) {
    InstallerState s;
    if (uninstall_mode)
        s.install_path = detected_install_dir.value_or(std::string());
    return std::make_shared<StateLock>(std::move(s));
}

nlohmann::json get_installer_state(const StateLock& state) {
    // The whole answer is built under one read guard so it is one snapshot;
    // it is serialised by the caller after the guard is gone.
    auto s = state.read();
    nlohmann::json o = nlohmann::json::object();
    o["create_desktop_shortcut"] = s->create_desktop_shortcut;
    o["create_start_menu_shortcut"] = s->create_start_menu_shortcut;
    o["install_path"] = s->install_path;
    o["language"] = s->language;
    o["latest_release_tag"] =
        s->latest_release ? nlohmann::json(s->latest_release->version) : nlohmann::json(nullptr);
    o["progress"] = progress_state_json(s->progress);
    o["selected_modules"] = s->selected_modules;
    return o;
}

nlohmann::json get_app_mode(const AppMode& mode) {
    return nlohmann::json{{"silent", mode.silent}, {"uninstall", mode.uninstall}};
}

void set_install_path(StateLock& state, std::string path) {
    // Refused before the lock: the folder goes into the elevated start's
    // command line and the cleanup script, where such a character would
    // change what they do.
    if (auto refusal = forbidden_character_refusal(path))
        throw CommandError(refusal.text());
    state.write()->install_path = std::move(path);
}

void set_language(StateLock& state, std::string language) {
    state.write()->language = std::move(language);
}

void set_shortcut_options(StateLock& state, bool desktop, bool start_menu) {
    auto s = state.write();
    s->create_desktop_shortcut = desktop;
    s->create_start_menu_shortcut = start_menu;
}

void set_selected_modules(StateLock& state, std::vector<std::string> modules) {
    state.write()->selected_modules = std::move(modules);
}

}  // namespace installer

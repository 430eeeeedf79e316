#include "install_task_steps.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "installer/game_modules.hpp"
#include "installer/shortcuts.hpp"
#include "updater/data_dir.hpp"
#include "updater/settings.hpp"

namespace installer::steps {
namespace {

constexpr std::string_view kWriteProbe = ".tovrane-write-test";

}  // namespace

bool folder_writable(std::string_view folder) {
    const std::string probe = host::winpath::join(folder, kWriteProbe);
    try {
        host::fs::write_file(probe, "test");
    } catch (const host::OsError&) {
        return false;
    }
    try {
        host::fs::remove_file(probe);
    } catch (const host::OsError&) {
    }
    return true;
}

// Interim: folder creation and the write probe, without elevation.
std::optional<std::string> prepare_install_folder(std::string_view folder, shell::AppHandle&) {
    try {
        host::fs::create_dirs(folder);
    } catch (const host::OsError&) {
    }
    if (folder_writable(folder))
        return std::nullopt;
    return std::string("Directory exists but write permission was not granted");
}

// Interim: one load-change-save under the settings lock.
void save_language_setting(std::string_view language) {
    const std::string data_dir = updater::resolve_data_dir();
    std::optional<updater::IoError> error;
    {
        std::lock_guard lock(updater::config_lock());
        nlohmann::json settings = updater::load_or_migrate_config(data_dir);
        if (!settings.contains("gui") || !settings["gui"].is_object())
            settings["gui"] = nlohmann::json::object();
        settings["gui"]["language"] = std::string(language);
        error = updater::save_config(data_dir, settings);
    }
    if (error)
        host::log::warn("Failed to save language setting: {}", error->message());
}

// Interim: no entry is written yet.
std::optional<std::string> register_uninstall_entry(std::string_view, std::string_view) {
    return std::nullopt;
}

void remove_shortcuts(std::string_view install_folder) {
    installer::remove_shortcuts(install_folder);
}

std::string_view shortcut_name(std::string_view language) {
    if (language == "ko")
        return "토브레인";
    if (language == "ja")
        return "トヴレイン";
    return "Tovrane";
}

// Interim: no shortcut files yet.
std::optional<std::string> add_desktop_shortcut(std::string_view, std::string_view) {
    return std::nullopt;
}
std::optional<std::string> add_start_menu_shortcut(std::string_view, std::string_view) {
    return std::nullopt;
}

void install_game_modules(const ModuleStep& step) {
    installer::install_game_modules(step.app, step.selected_modules, step.release, step.problems,
                                    step.installed_components, step.fetch);
}

void install_required_extensions(const ModuleStep& step) {
    installer::install_required_extensions(step.app, step.selected_modules, step.available_modules,
                                           step.release, step.installed_components, step.fetch);
}

}  // namespace installer::steps

#include "install_task_steps.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "updater/data_dir.hpp"
#include "updater/settings.hpp"

namespace installer::steps {
namespace {

constexpr std::string_view kWriteProbe = ".tovrane-write-test";

// A module id or extension name becomes one folder name: it must not be
// empty, a dot name, or carry separators or a drive, or the folder that is
// cleared before extraction could be the data folder or lie outside it.
bool usable_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of("\\/:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// ["a", "b"]: each name quoted with backslash escapes, as a debug list.
std::string debug_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += ", ";
        out += '"';
        for (unsigned char c : names[i]) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7f)
                        out += fmt::format("\\u{{{:x}}}", c);
                    else
                        out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    return out + "]";
}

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

// Interim: nothing to remove yet.
void remove_shortcuts(std::string_view) {}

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
    const std::string modules = host::winpath::join(updater::resolve_data_dir(), "modules");
    for (const std::string& id : step.selected_modules) {
        const auto it = step.release.components.find("module-" + id);
        if (it == step.release.components.end()) {
            record_install_problem(step.problems, fmt::format("Module '{}' is not in the release", id));
            continue;
        }
        emit_install_step(step.app, "modules-download", fmt::format("Installing module: {}...", id), 49);
        std::optional<std::string> error;
        if (!usable_folder_name(id))
            error = fmt::format("the module id {} cannot name a folder", id);
        else
            error = download_and_extract_component(it->second, host::winpath::join(modules, id), step.fetch);
        if (error)
            record_install_problem(step.problems,
                                   fmt::format("Failed to install module '{}': {}", id, *error));
        else
            step.installed_components.push_back("module:" + id);
    }
}

void install_required_extensions(const ModuleStep& step) {
    std::vector<std::string> names;
    for (const std::string& id : step.selected_modules) {
        const auto info = std::find_if(step.available_modules.begin(), step.available_modules.end(),
                                       [&](const ModuleInfo& m) { return m.id == id; });
        if (info == step.available_modules.end())
            continue;
        for (const std::string& name : info->required_extensions)
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    }
    if (names.empty())
        return;
    host::log::info("선택된 모듈에 필요한 익스텐션: {}", debug_list(names));
    const std::string data_dir = updater::resolve_data_dir();
    std::vector<std::string> installed;
    for (const std::string& name : names) {
        const auto it = step.release.components.find("ext-" + name);
        if (it == step.release.components.end()) {
            host::log::warn("익스텐션 '{}' 이 릴리즈에 없습니다", name);
            continue;
        }
        InstallProgress event;
        event.step = "extensions";
        event.message = fmt::format("Installing extension: {}...", name);
        event.percent = 54;
        event.download_file = it->second.asset;
        emit_install_progress(step.app, event);
        std::string folder = name;
        std::replace(folder.begin(), folder.end(), '-', '_');
        const std::optional<std::string>& dir = it->second.install_dir;
        std::optional<std::string> error;
        std::string target;
        if (dir ? !(!dir->empty() && !host::winpath::is_absolute(*dir)) : !usable_folder_name(name))
            error = fmt::format("the extension {} cannot name a folder", name);
        else
            target = host::winpath::join(data_dir, dir ? *dir : "extensions/" + folder);
        if (!error)
            error = download_and_extract_component(it->second, target, step.fetch);
        if (error) {
            host::log::warn("익스텐션 '{}' 설치 실패: {}", name, *error);
        } else {
            host::log::info("익스텐션 '{}' 설치 완료: {}", name, target);
            installed.push_back(name);
        }
    }
    for (const std::string& name : installed) step.installed_components.push_back("extension:" + name);
}

}  // namespace installer::steps

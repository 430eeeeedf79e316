#pragma once
// The windowed installer's shared state: what the wizard chose and what the
// native side learned, behind one fair reader-writer lock shared by every
// command task and the install task. Guards are held only to copy or replace
// values, never across a request, a dialog, a process start or the writing of
// an answer, and never two at once.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/model/progress.hpp"
#include "shell/rw_lock.hpp"
#include "updater/manifest.hpp"

namespace installer {

inline constexpr std::string_view kDefaultInstallPath = "C:\\Program Files\\Tovrane";

// One offered game module.
struct ModuleInfo {
    std::string id{};
    std::string name{};
    std::string description{};
    std::string icon{};
    std::vector<std::string> required_extensions{};

    friend bool operator==(const ModuleInfo&, const ModuleInfo&) = default;
};

// Keys in declaration order: id, name, description, icon, required_extensions.
nlohmann::ordered_json module_info_json(const ModuleInfo& module);

struct InstallerState {
    std::string install_path{kDefaultInstallPath};
    std::string language = "en";
    bool create_desktop_shortcut = true;
    bool create_start_menu_shortcut = true;
    std::vector<std::string> selected_modules;
    std::optional<updater::ReleaseManifest> latest_release;
    InstallProgress progress;
    std::vector<ModuleInfo> available_modules;
};

// The start-up flags, fixed for the run; read without a lock.
struct AppMode {
    bool uninstall = false;
    bool silent = false;
};

using StateLock = shell::RwLock<InstallerState>;
using StateHandle = std::shared_ptr<StateLock>;

// A fresh state. In uninstall mode the install path is the detected install
// folder, or the empty text when none was found.
StateHandle make_state(bool uninstall_mode = false, std::optional<std::string> detected_install_dir = {});

// Command bodies. Setters store their value exactly as received, except that
// set_install_path refuses (CommandError, the state unchanged) a path holding
// a character Windows forbids in names (forbidden_character_refusal).
nlohmann::json get_installer_state(const StateLock& state);
nlohmann::json get_app_mode(const AppMode& mode);
void set_install_path(StateLock& state, std::string path);
void set_language(StateLock& state, std::string language);
void set_shortcut_options(StateLock& state, bool desktop, bool start_menu);
void set_selected_modules(StateLock& state, std::vector<std::string> modules);

}  // namespace installer

#pragma once
// The suite's layout: what makes a folder an install of the suite, where its
// modules and temporary work folders are, and which files of the data folder
// are its settings. The install, both uninstalls and the elevated folder
// creation read the same answers here.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

inline constexpr std::string_view kDaemonExeName = "tovrane-core.exe";
inline constexpr std::string_view kModulesPathVar = "TOVRANE_MODULES_PATH";
inline constexpr std::string_view kTempWorkDirs[] = {"tovrane-installer", "tovrane-updater", "tovrane-temp"};

// The installer's own folder in the user's local application data folder
// (FOLDERID_LocalAppData): "tovrane-installer", which holds the install
// folders' lock files in "locks". Throws host::OsError when the system knows
// no such folder.
std::string installer_local_dir();
std::string install_locks_dir();

// Whether the folder directly holds "tovrane-core.exe" or a GUI executable
// (find_gui_exe): the install-folder detection, which decides what the
// uninstall shows and whether its steps run. Anyone who may create a file in
// a folder can plant such a name, so whether the folder may be installed
// into or removed whole is this user's records' answer (is_install_of_ours).
bool holds_suite_executable(std::string_view folder);
// The same rule over a folder seen another way (through an open handle):
// `is_file(name)` answers whether the folder directly holds a file of that
// name.
bool holds_suite_executable(const std::function<bool(std::string_view name)>& is_file);

// The folder of the running executable when it holds a suite executable;
// none otherwise.
std::optional<std::string> resolve_install_dir();
// The same decision for a given executable path.
std::optional<std::string> install_dir_of_exe(std::string_view exe_path);

// TOVRANE_MODULES_PATH when set, valid and not empty; else "modules" in the
// data folder.
std::string modules_dir_path();

// The ten names kept by the keep-settings walk of the data folder.
inline constexpr std::string_view kKeptDataNames[] = {
    "config.json",          "config.json.bak",    "settings.json",    "bot-config.json",
    "cli-settings.json",    "update-config.json", "boot-config.json", "extensions_state.json",
    "extensionConfig.json", "instances"};

}  // namespace installer

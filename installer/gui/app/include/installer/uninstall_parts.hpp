#pragma once
// The pieces both uninstalls are built from: which install the running
// uninstaller belongs to, the fixed removals of user data, temporary work
// folders and the modules folder, and the removal of the install's uninstall
// entry. Everything here is best effort and logs its own events.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "installer/failure.hpp"

namespace installer {

inline constexpr std::string_view kDaemonExeName = "tovrane-core.exe";
inline constexpr std::string_view kModulesPathVar = "TOVRANE_MODULES_PATH";
inline constexpr std::string_view kTempWorkDirs[] = {"tovrane-installer", "tovrane-updater", "tovrane-temp"};

// Whether the folder directly holds "tovrane-core.exe" or a GUI executable
// (find_gui_exe), which makes it an install of the suite.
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

// Each removes its target when it exists, after the info line
// "[Uninstall] Removing appdata: {}" / "Removing temp: {}" / "Removing
// modules: {}". A target the removal guard refuses is left alone with the
// guard's warn line instead.
void remove_user_data();
void remove_temp_dirs();
void remove_modules_dir();

// Deletes the first of the suite's uninstall entries whose InstallLocation is
// `folder` (same_path), with everything below its key. Nothing matching is
// success ("[Registry] No uninstall entry for {} (already clean)"). The error
// text is "Failed to remove registry key {}: {}".
Failure remove_uninstall_entry(std::string_view folder);

}  // namespace installer

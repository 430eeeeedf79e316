#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The install folder the running executable belongs to: its own folder when
// that folder directly holds "tovrane-core.exe" or a GUI executable
// (updater::find_gui_exe); none otherwise, or when the executable's path
// cannot be read. Logs nothing.
std::optional<std::string> resolve_install_dir();

// The same decision for a given executable path (for tests).
std::optional<std::string> install_dir_of(std::string_view exe_path);

}  // namespace installer

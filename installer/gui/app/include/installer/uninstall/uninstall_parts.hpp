#pragma once
// The pieces both uninstalls are built from: the fixed removals of user data,
// temporary work folders and the modules folder, and the removal of the
// install's uninstall entry. Everything here is best effort and logs its own events.
#include <string>
#include <string_view>

#include "installer/model/failure.hpp"

namespace installer {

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

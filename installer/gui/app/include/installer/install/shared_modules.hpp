#pragma once
// The shared module utilities: two Python files that arrive with the core
// components in the install folder but belong in the modules folder of the
// data folder, beside the game modules.
#include <string_view>

namespace installer {

inline constexpr std::string_view kSharedModuleFiles[] = {"i18n.py", "daemon_rcon.py"};

// Moves each file from the install folder to "modules" in the data folder
// (copy over any older copy, then delete the source). Every outcome is only
// logged; nothing here fails the install.
void install_shared_modules(std::string_view install_dir);

}  // namespace installer

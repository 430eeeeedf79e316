#pragma once
// The Desktop and Start-menu shortcuts an install creates for the suite's GUI,
// named after the product in the wizard's language.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "installer/model/failure.hpp"

namespace installer {

// "토브레인" for exactly "ko", "トヴレイン" for exactly "ja", else "Tovrane".
std::string_view shortcut_name(std::string_view language);

// Writes the shortcut file through PowerShell and waits for it: target, its
// folder as working folder, and the description. Nothing on success, else
// the system's text when PowerShell cannot start, or "PowerShell shortcut
// creation failed: {}" with its standard error.
Failure create_shortcut_via_powershell(std::string_view target, std::string_view shortcut_file,
                                       std::string_view description);

// "<Desktop>\<name>.lnk", logged as "[Shortcut] Desktop: {}".
Failure add_desktop_shortcut(std::string_view target, std::string_view name);

// "<Programs>\<name>\<name>.lnk" (the folder created when missing), logged as
// "[Shortcut] Start Menu: {}".
Failure add_start_menu_shortcut(std::string_view target, std::string_view name);

// What the install task's shortcut step is given.
struct ShortcutStep {
    std::string install_folder;
    std::string language;
    bool desktop = true;
    bool start_menu = true;
    // Removes the suite's old shortcuts into the install folder.
    std::function<void(std::string_view install_folder)> remove_old;
    // Records one problem of the install.
    std::function<void(std::string problem)> record_problem;
};

// The step after its progress event: old shortcuts of this folder removed,
// then the chosen shortcuts created; every failure becomes one problem.
void create_install_shortcuts(const ShortcutStep& step);

}  // namespace installer

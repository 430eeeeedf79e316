#pragma once
// Shortcut (.lnk) files as WScript.Shell reads and writes them: each
// platform's stand-in keeps them its own way (the emulated prefix's text
// files, real shell links on Windows).
#include <string>

namespace standins::powershell {

struct ShortcutFields {
    std::string target_path;
    std::string working_directory;
    std::string description;
};

// The shortcut's TargetPath; empty when the file is no readable shortcut.
std::string shortcut_target(const std::string& lnk);

// Writes the shortcut file, replacing one that is there. Throws
// std::exception with the reason.
void save_shortcut(const std::string& lnk, const ShortcutFields& fields);

}  // namespace standins::powershell

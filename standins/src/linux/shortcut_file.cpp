// Shortcuts in the emulated prefix: the host layer's .lnk text files.
#include "standins/shortcut_file.hpp"
#include "host/lnk_file.hpp"

namespace standins::powershell {

std::string shortcut_target(const std::string& lnk) {
    if (auto shortcut = host::lnk::load(lnk))
        return shortcut->target_path;
    return {};
}

void save_shortcut(const std::string& lnk, const ShortcutFields& fields) {
    host::lnk::Shortcut shortcut;
    shortcut.target_path = fields.target_path;
    shortcut.working_directory = fields.working_directory;
    shortcut.description = fields.description;
    host::lnk::save(lnk, shortcut);
}

}  // namespace standins::powershell

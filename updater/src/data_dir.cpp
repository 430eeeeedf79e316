/*
 * Chooses the data folder from the environment, finds the GUI program in a folder and gives the
 * default language.
 */
#include "updater/data_dir.hpp"

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/winpath.hpp"

namespace updater {

std::string resolve_data_dir() {
    // An empty variable counts as unset and falls through to the next choice.
    if (auto dir = host::env::get_text(kDataDirVar); dir && !dir->empty())
        return *dir;
    if (auto app_data = host::env::get_text(kAppDataVar))
        return host::winpath::join(*app_data, kDataDirName);
    return host::winpath::join(".", kDataDirName);
}

std::optional<std::string> find_gui_exe(std::string_view folder) {
    // The first name that exists wins, so the order of kGuiExeNames matters.
    for (std::string_view name : kGuiExeNames) {
        std::string candidate = host::winpath::join(folder, name);
        if (host::fs::is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::string default_language() {
    return "en";
}

}  // namespace updater

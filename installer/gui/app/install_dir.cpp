/*
 * Finds the install folder from a program's path: the parent folder counts if it holds
 * tovrane-core.exe or a GUI executable, and with neither, or when the running program's path
 * cannot be determined, there is no result.
 */
#include "installer/install_dir.hpp"

#include <exception>

#include "host/fs.hpp"
#include "host/winpath.hpp"
#include "updater/data_dir.hpp"

namespace installer {

std::optional<std::string> install_dir_of(std::string_view exe_path) {
    auto folder = host::winpath::parent(exe_path);
    if (!folder || folder->empty())
        return std::nullopt;
    if (host::fs::is_file(host::winpath::join(*folder, "tovrane-core.exe")))
        return folder;
    if (updater::find_gui_exe(*folder))
        return folder;
    return std::nullopt;
}

std::optional<std::string> resolve_install_dir() {
    try {
        return install_dir_of(host::fs::current_exe());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace installer

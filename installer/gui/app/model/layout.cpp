/*
 * Finds out where the suite is installed and names the folders for the installer's own data, its
 * locks and the modules. A folder counts as an install folder when it holds at least one known
 * program file; resolve_install_dir applies that test to the folder of the running executable. The
 * paths are only computed here: no folder is created.
 */
#include "installer/model/layout.hpp"

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/known_folders.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "updater/data_dir.hpp"
#include "updater/paths.hpp"

namespace installer {

bool holds_suite_executable(std::string_view folder) {
    return holds_suite_executable(
        [&](std::string_view name) { return host::fs::is_file(host::winpath::join(folder, name)); });
}

bool holds_suite_executable(const std::function<bool(std::string_view name)>& is_file) {
    if (is_file(kDaemonExeName))
        return true;
    for (std::string_view name : updater::kGuiExeNames) {
        if (is_file(name))
            return true;
    }
    return false;
}

std::optional<std::string> install_dir_of_exe(std::string_view exe_path) {
    auto folder = host::winpath::parent(exe_path);
    if (!folder || !holds_suite_executable(*folder))
        return std::nullopt;
    return folder;
}

// Nothing means either that the executable's own path could not be read or that no suite program
// lies beside it; a caller can't tell the two apart.
std::optional<std::string> resolve_install_dir() {
    std::string exe;
    try {
        exe = host::fs::current_exe();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return install_dir_of_exe(exe);
}

std::string installer_local_dir() {
    const auto local = host::known_folders::path(host::known_folders::Id::LocalAppData);
    if (!local.ok())
        throw host::OsError(static_cast<int>(local.hresult), "the local application data folder is unknown");
    return host::winpath::join(local.path, "tovrane-installer");
}

std::string install_locks_dir() {
    return host::winpath::join(installer_local_dir(), "locks");
}

std::string modules_dir_path() {
    // A variable that is set but empty counts as unset and leads to the default below.
    if (auto value = host::env::get_text(kModulesPathVar); value && !value->empty()) {
        return *value;
    }
    return host::winpath::join(updater::resolve_data_dir(), "modules");
}

}  // namespace installer

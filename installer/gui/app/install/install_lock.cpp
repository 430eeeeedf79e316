/*
 * Keeps two installs from running in one folder at once, through a lock file named after the
 * folder's real path and held by the caller.
 */
#include "installer/install/install_lock.hpp"

#include <fmt/format.h>

#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "installer/model/layout.hpp"
#include "installer/suite/install_records.hpp"
#include "updater/crypto.hpp"

namespace installer {

std::optional<std::string> install_lock_path(std::string_view folder) {
    const auto real = folder_real_path(folder);
    if (!real)
        return std::nullopt;
    const auto digest = updater::crypto::sha256(*real);
    // The hex digest has no separators and a fixed length, so a path of any length gives a usable
    // file name.
    return host::winpath::join(install_locks_dir(), updater::crypto::to_hex(digest) + ".lock");
}

// Refuses only when the lock cannot be taken because it is held; an unresolved path or an OsError
// is logged and the install goes on with held empty.
Failure lock_install_folder(std::string_view folder, std::optional<host::fs::FileLock>& held) {
    held.reset();
    try {
        const auto path = install_lock_path(folder);
        if (!path) {
            host::log::warn("[Install] Could not lock the install folder: {} cannot be resolved",
                            host::text::lossy_utf8(folder));
            return std::nullopt;
        }
        host::fs::create_dirs(install_locks_dir());
        held = host::fs::FileLock::try_take(*path);
        if (!held)
            return fmt::format(fmt::runtime(kInstallRunningTemplate), host::text::lossy_utf8(folder));
    } catch (const host::OsError& e) {
        host::log::warn("[Install] Could not lock the install folder {}: {}", host::text::lossy_utf8(folder),
                        e.what());
    }
    return std::nullopt;
}

}  // namespace installer

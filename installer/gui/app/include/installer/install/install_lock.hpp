#pragma once
// One install per folder at a time, across processes: a second install into
// a folder another one is still filling would take that one's temporary entry
// files for leftovers of a killed run and remove them under it. The lock is a
// file of this user's own (in the local application data folder, which no
// other account may write), named after the folder's real path, held with
// the system's file lock for the whole install; it goes with the process, so
// an install that was killed blocks nothing.
#include <optional>
#include <string>
#include <string_view>

#include "host/fs.hpp"
#include "installer/model/failure.hpp"
#include "installer/model/layout.hpp"

namespace installer {

// The lock file of an existing install folder, named by the SHA-256 of its
// real path (folder_real_path), so every spelling of the folder and every
// link to it finds the same lock; nothing when the folder cannot be resolved.
std::optional<std::string> install_lock_path(std::string_view folder);

// The refusal of a second install into the folder.
inline constexpr std::string_view kInstallRunningTemplate =
    "Another install into {} is still running; wait until it has finished, then try again";

// Takes the folder's lock into `held`. A failure (the refusal's text) when
// another install, in this process or another, holds it. When it cannot be
// taken for another reason (the folder cannot be resolved, the lock file
// cannot be made), it logs a warning and answers success with `held` empty:
// the install goes on, as it did before there was a lock.
Failure lock_install_folder(std::string_view folder, std::optional<host::fs::FileLock>& held);

}  // namespace installer

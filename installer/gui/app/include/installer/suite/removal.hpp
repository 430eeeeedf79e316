#pragma once
// Forced folder removal and the one guard every recursive delete of the
// installer passes. The guard refuses folders whose loss would wreck the
// user's account or the system: a mistaken install path, a modules folder
// or data folder taken from the environment, or a link planted in their
// place must never take the profile, the Windows folder or a drive with it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "installer/model/failure.hpp"

namespace installer {

// Nothing when `path` may be removed recursively; else the reason:
//   "not an absolute path", "the path holds . or ..", "a drive or share root",
//   or a clash with a protected folder (protected_folder_clash).
Failure check_removal_allowed(std::string_view path);

// How `path` meets the host layer's one list of protected folders
// (host::secure_folder::protected_folders: the system's folders, the
// profile's and the public profile's known folders, the temporary folder),
// nothing when it does not: "it is <folder>", "it lies inside <folder>" (a
// folder whose inside is the system's: the Windows folder, the Startup
// folders, /usr, /etc, ...), "it is a profile in <folder>" (the Users folder,
// /home) or "it holds <folder>". Paths compare by their resolved comparison
// key (host::winpath) and, where the path exists, also by its real path
// (links resolved; the reason then ends in " (through a link)"), so a link to
// the profile is refused like the profile.
Failure protected_folder_clash(std::string_view path);

// check_removal_allowed, with the warn line
// "[Uninstall] Refusing to remove {}: {}" when it refuses. True when allowed.
bool guard_removal(std::string_view path);

// True when `inner` is `outer` or lies below it: compared by their resolved
// comparison keys and, where both exist, also by their real paths.
bool path_within(std::string_view inner, std::string_view outer);

// What force_remove_dir does to the file system and how it waits; tests put
// faults and a short wait in place of the real ones.
struct RemovalOps {
    // Removes a tree, links as links (host::fs::remove_tree).
    std::function<void(std::string_view)> remove_tree;
    // Deletes one file or link (host::fs::remove_file).
    std::function<void(std::string_view)> remove_file;
    // The pause after a failed first removal (a thread sleep).
    std::function<void(std::chrono::milliseconds)> wait;
};
RemovalOps default_removal_ops();

// Removes a folder by force: the tree at once; when that fails, after 500 ms
// a walk that removes sub-folders the same way and deletes each file with its
// read-only attribute cleared, then the tree once more. Links are removed as
// links at every step and never followed. Returns the error text when the
// folder's own listing failed or the guard refused the path; nothing
// (success) otherwise, also when locked files were left in place. A path that
// does not exist (after the wait) counts as removed.
Failure force_remove_dir(std::string_view path);
Failure force_remove_dir(std::string_view path, const RemovalOps& ops);

}  // namespace installer

#pragma once
// Creating a folder that another account is then given full control of, by a
// process with rights that account lacks (the elevated folder creation). The
// folder is reached without following links, and the real folder reached is
// compared with the system's own folders, so that no spelling, link, alias or
// drive mapping of a system folder is created or handed over.
#include <string>
#include <string_view>
#include <vector>

namespace host::secure_folder {

// How a protected folder is protected.
enum class Reach {
    Itself,   // the folder and every folder that holds it
    Inside,   // also every folder inside it (the Windows folder)
    Members,  // also every folder directly in it (the Users folder: each profile)
};

struct Protected {
    std::string path;  // Windows form
    Reach reach;
    bool is_windows_folder = false;
};

// The system's folders, from the known-folder service and the host's own
// layout, never from environment variables: the Windows folder, both Program
// Files folders, ProgramData, the Users folder and the profile; on Linux also
// the system's own folders (Z:\, Z:\etc, Z:\usr, ...), the host prefix and
// its drives.
std::vector<Protected> protected_folders();

enum class Clash {
    None,
    LinkOnPath,  // a link or reparse point below the drive or share root
    Is,          // the folder is a protected one (or a profile)
    Inside,      // inside a folder protected with Reach::Inside
    Holds,       // the folder holds a protected one
};

struct Outcome {
    Clash clash = Clash::None;
    Protected what;  // the protected folder concerned, unless None or LinkOnPath
};

// Creates `path` and its missing parents. Below the drive or share root each
// name is opened without following links, so a link on the way ends the walk
// before anything behind it is created; before the first missing name is
// created, and again at the end, the real folder (by its identity, not its
// name) is compared with the protected folders. An outcome other than None
// means nothing of the path beyond the existing part was created, or the
// folder must not be granted. Failures of the system throw host::OsError.
Outcome create(std::string_view path);

}  // namespace host::secure_folder

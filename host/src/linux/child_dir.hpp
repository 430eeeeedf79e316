// Entering a folder below an open one by name, never through a link: the
// step every walk that must stay below its start takes (the elevated folder
// creation, the extraction's folders).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/unique_fd.hpp"

namespace host::linux_host {

// The name in the folder open at `dir` that Windows would take for `name`:
// `name` itself when something has it, else the smallest name that differs
// only in letter case, as the emulated host finds names; nothing when no name
// matches.
std::optional<std::string> name_in(int dir, std::string_view name);

struct ChildDir {
    UniqueFd fd;           // the folder, open, when it is one
    bool created = false;  // made by this call
    bool link = false;     // a symbolic link stands at the name
    bool missing = false;  // nothing has the name (and `create` was false)
};

// Opens the folder `name` (one name) in the folder open at `dir` without
// following a link, found in any letter case; with `create`, makes it first
// when nothing has the name, with `mode` (less the umask). Something that is
// neither a folder nor a link there throws ENOTDIR; other failures throw their
// OsError.
ChildDir open_child_dir(int dir, std::string_view name, bool create, unsigned mode = 0777);

}  // namespace host::linux_host

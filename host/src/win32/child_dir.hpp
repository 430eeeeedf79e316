// Entering a folder below an open one by name, never through a link: the
// step every walk that must stay below its start takes (the elevated folder
// creation, the extraction's folders).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "host/wide.hpp"

namespace host::win32 {

// Opens a folder to walk from. Without FILE_SHARE_DELETE, and with a right
// that takes part in sharing: while the handle is held nobody can rename,
// move or delete the folder, so the path walked stays the path checked. With
// `follow` false a link is opened as itself. `access` adds rights.
Handle open_dir(const std::wstring& path, bool follow, DWORD access = 0);

struct ChildDir {
    Handle handle;         // the folder, open, when it is one
    bool created = false;  // made by this call
    bool link = false;     // a link or reparse point stands at the name
    bool missing = false;  // nothing has the name (and `create` was false)
};

// Opens the folder `name` (one name) in the open folder `folder`, at `path`
// (the folder's path and the name), without following a link; with
// `create`, makes it first when nothing has the name (with `attributes`, when
// given). A link or reparse
// point, or what Wine reaches through a Linux link, is reported as a link.
// A file there throws ERROR_DIRECTORY; other failures throw their OsError.
ChildDir open_child_dir(HANDLE folder, const std::wstring& path, std::wstring_view name, bool create,
                        DWORD access = 0, SECURITY_ATTRIBUTES* attributes = nullptr);

}  // namespace host::win32

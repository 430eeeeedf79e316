#pragma once
// Windows path syntax, used on every platform: the program's paths are Windows
// paths held as UTF-8 text ("C:\Program Files\Tovrane"). The component rules
// follow the usual Windows parsing: an optional prefix (drive "C:", UNC share
// "\\server\share", verbatim "\\?\...", device "\\.\..."), an optional root
// separator, then names. "\" and "/" both separate, except after a verbatim
// prefix, where only "\" does.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::winpath {

enum class PrefixKind {
    Verbatim,      // \\?\name
    VerbatimUNC,   // \\?\UNC\server\share
    VerbatimDisk,  // \\?\C:
    DeviceNS,      // \\.\name
    UNC,           // \\server\share
    Disk,          // C:
};

struct Prefix {
    PrefixKind kind;
    std::string_view text;  // the prefix exactly as written
    bool is_verbatim() const noexcept {
        return kind == PrefixKind::Verbatim || kind == PrefixKind::VerbatimUNC ||
               kind == PrefixKind::VerbatimDisk;
    }
};

enum class ComponentKind { Prefix, RootDir, CurDir, ParentDir, Normal };

struct Component {
    ComponentKind kind;
    std::string_view text;  // as written; "\" for the root
    friend bool operator==(const Component&, const Component&) = default;
};

std::optional<Prefix> prefix(std::string_view path) noexcept;

// Components of a path. Empty names are dropped; "." is dropped except at the
// very start of a relative path without prefix and everywhere after a verbatim
// prefix, where it is kept as CurDir.
std::vector<Component> components(std::string_view path);

// True when the path has a prefix and a root, or a verbatim prefix.
bool is_absolute(std::string_view path) noexcept;

bool is_separator(char c) noexcept;

// Appends `name` to `base` with one backslash, except after an empty base, a
// base ending in a separator, or a bare drive such as "C:". A `name` that is
// itself absolute (or has a prefix or root) replaces `base`.
std::string join(std::string_view base, std::string_view name);

// The folder part of a path (everything before the last component), or
// nothing for a root or a single name.
std::optional<std::string> parent(std::string_view path);

// The last Normal component, if any.
std::optional<std::string> file_name(std::string_view path);

// Why a path cannot name a folder to create or remove, in the order checked:
// it is not absolute, it holds a "." or ".." component, or it names nothing
// below its prefix and root (a drive or share root). Each caller words it.
enum class FolderPathFault { NotAbsolute, DotComponent, Root };
std::optional<FolderPathFault> folder_path_fault(std::string_view path);

// How much of a path's spelling a comparison keeps.
enum class Spelling {
    // The prefix as written: \\?\C:\a and C:\a differ.
    AsWritten,
    // As Windows resolves it: a verbatim or device form of a drive or share is
    // that drive or share (\\?\C:\a, \\.\C:\a and C:\a are one path). For
    // every check that guards what may be removed, created or ended.
    Resolved,
};

// The one key Windows paths are compared by: the prefix, "\" for the root,
// then the names, each lower-cased by the full Unicode mapping (invalid text
// made lossy first); "/" and "\" alike wherever both separate, empty names
// and "." dropped, ".." kept as written (nothing is resolved on disk).
using ComparisonKey = std::vector<std::string>;
ComparisonKey comparison_key(std::string_view path, Spelling spelling = Spelling::AsWritten);

// Both paths name the same location by their keys.
bool same_path(std::string_view a, std::string_view b, Spelling spelling = Spelling::AsWritten);

// `path` lies below `folder`: its key starts with the folder's and is longer.
// A folder is not inside itself.
bool is_inside(const ComparisonKey& path, const ComparisonKey& folder) noexcept;
bool is_inside(std::string_view path, std::string_view folder, Spelling spelling = Spelling::AsWritten);

// A character Windows refuses in a file or folder name: a control character
// (NUL included), one of " < > | ? *, or a ":" anywhere but right after the
// drive letter. Nothing when the path has none. Such a path cannot name a
// file on Windows, and text that could end a quoted value must never reach a
// script or a command line as part of a path.
std::optional<char> forbidden_character(std::string_view path) noexcept;

// A character Windows refuses in every file or folder name: a control
// character (NUL included), one of " < > | ? * or a ":". The one set that
// forbidden_character and name_fault judge by.
bool is_forbidden_in_name(char c) noexcept;

// A name that ends in a dot or a blank: Windows drops them, so the name
// would open another file or folder than the one it spells.
bool ends_in_dot_or_blank(std::string_view name) noexcept;

// Why Windows would not keep one file or folder name as it is written: a
// character it refuses (is_forbidden_in_name), a trailing dot or blank
// (ends_in_dot_or_blank), or a device name (is_device_name), checked in that
// order. Nothing for a name Windows keeps; "." and ".." are not names.
enum class NameFault { ForbiddenCharacter, TrailingDotOrBlank, DeviceName };
std::optional<NameFault> name_fault(std::string_view name) noexcept;

// A name Windows opens as a device instead of a file or folder: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM1-COM9 and LPT1-LPT9 (also with a superscript
// digit), in any letter case, with or without an extension, blanks before
// the extension ignored. One name, not a path.
bool is_device_name(std::string_view name) noexcept;

// The first component of `path` (below its prefix) that is a device name.
std::optional<std::string> device_name(std::string_view path);

// The first component of `path` (below its prefix) that ends in a dot or a
// blank; "." and ".." are no such names.
std::optional<std::string> dot_or_blank_name(std::string_view path);

}  // namespace host::winpath

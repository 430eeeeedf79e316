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

}  // namespace host::winpath

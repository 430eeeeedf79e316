#pragma once
// Shell links (.lnk) as the Linux host layer stores them: a small UTF-8 text
// file that the `powershell` stand-in writes for WScript.Shell's
// CreateShortcut(...).Save() and reads for its TargetPath. Windows programs
// never see these files; the product only creates and removes shortcuts
// through PowerShell.
//
//   TovraneShortcut 1
//   TargetPath=C:\Program Files\Tovrane\Tovrane.exe
//   Arguments=
//   WorkingDirectory=C:\Program Files\Tovrane
//   IconLocation=C:\Program Files\Tovrane\Tovrane.exe,0
//   Description=
#include <optional>
#include <string>
#include <string_view>

namespace host::lnk {

struct Shortcut {
    std::string target_path;
    std::string arguments;
    std::string working_directory;
    std::string icon_location;
    std::string description;
    bool operator==(const Shortcut&) const = default;
};

std::string serialize(const Shortcut& shortcut);
// Nothing when the text is not a shortcut stand-in.
std::optional<Shortcut> parse(std::string_view text);

// Writes the shortcut file (replacing one that is there); throws host::OsError.
// A value holding a line break cannot be stored and throws std::invalid_argument.
void save(std::string_view windows_path, const Shortcut& shortcut);
// The shortcut, or nothing when the file is missing, unreadable or no stand-in.
std::optional<Shortcut> load(std::string_view windows_path);

}  // namespace host::lnk

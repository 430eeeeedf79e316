#pragma once
// The install's entry in the current user's list of installed programs, and
// the installer's own copy in the install folder that the entry starts as the
// uninstaller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/registry.hpp"
#include "installer/model/failure.hpp"

namespace installer {

inline constexpr std::string_view kInstallerCopyName = "tovrane-installer.exe";
inline constexpr std::string_view kPublisher = "Quillfen";

// The key name for an install folder: the first listed entry whose
// InstallLocation is the same folder, else "Tovrane" when no entry has that
// name, else "Tovrane-" and the 8 hexadecimal digits of `entry_suffix`.
std::string choose_entry_key_name(std::string_view install_folder);

// The first four bytes of the SHA-256 of the folder's normalised text
// (trailing \ and / removed, lower-cased), as 8 lower-case hexadecimal digits.
std::string entry_suffix(std::string_view install_folder);

// The total size of the files below the folder, 0 when it is not a folder.
// A subfolder that cannot be listed counts 0; links count nothing and are
// not entered.
// Throws host::OsError when the folder itself cannot be listed or an entry
// cannot be read.
std::uint64_t directory_size(std::string_view folder);

// REG_SZ (UTF-16LE with its NUL) and REG_DWORD writes; the system's error
// text on failure.
Failure set_registry_string(host::registry::Key key, std::u16string_view name, std::string_view text);
Failure set_registry_dword(host::registry::Key key, std::u16string_view name, std::uint32_t value);

// Registers the install: chooses the key, copies the running installer into
// the folder as tovrane-installer.exe, writes the values and logs. Nothing on
// success, else the error's text (the system's message and its code).
Failure register_uninstall_entry(std::string_view install_folder, std::string_view version);

// The same with the running executable given (none: it cannot be
// determined).
Failure register_uninstall_entry(std::string_view install_folder, std::string_view version,
                                 const std::optional<std::string>& running_exe);

// Copies the running executable to `destination` through a temporary file
// beside it and a rename, unless both name one file (by path or by file
// identity). False when nothing was copied.
bool copy_running_installer(std::string_view running_exe, std::string_view destination);

}  // namespace installer

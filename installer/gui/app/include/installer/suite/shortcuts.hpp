#pragma once
// The suite's shortcut names, the two folders its shortcuts live in, and the
// removal of the shortcuts that point into one install folder. Creation in
// the install pipeline uses the same names and folders, so what an install
// created is what an uninstall finds.
#include <array>
#include <string>
#include <string_view>

#include "host/known_folders.hpp"

namespace installer {

// In this order: any language but Korean and Japanese, "ko", "ja".
inline constexpr std::array<std::string_view, 3> SHORTCUT_NAMES = {"Tovrane", "토브레인", "トヴレイン"};

// A folder lookup's outcome: the path, or the error text.
struct FolderLookup {
    std::string path;
    std::string error;
    bool ok() const noexcept { return error.empty(); }
};

// SHGetKnownFolderPath: the folder, or "SHGetKnownFolderPath failed: HRESULT
// 0x80004005" with the code in eight upper-case hexadecimal digits.
FolderLookup known_folder_path(host::known_folders::Id id);

// The Desktop folder; on a failed lookup USERPROFILE\Desktop, else the error
// "Could not determine Desktop path".
FolderLookup desktop_dir();
// The Start-menu Programs folder; on a failed lookup
// APPDATA\Microsoft\Windows\Start Menu\Programs, else the error
// "Could not determine Start Menu path".
FolderLookup start_menu_programs_dir();

// Removes the Desktop and Start-menu shortcuts of the suite whose target lies
// inside `install_dir`, and the suite's Start-menu folders left empty, through
// the PowerShell script of scripts/shortcut_cleanup.hpp. Every kept or removed
// item is logged as "[Shortcut] ..."; failures are logged, never reported.
void remove_shortcuts(std::string_view install_dir);

}  // namespace installer

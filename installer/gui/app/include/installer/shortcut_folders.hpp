#pragma once
// The suite's shortcut names and the two folders its shortcuts live in, shared
// by shortcut creation and removal so that what an install creates is what
// the uninstall finds.
#include <array>
#include <string>
#include <string_view>

#include "host/known_folders.hpp"

namespace installer {

// The product's name in the wizard's languages: any language but Korean and
// Japanese, Korean, Japanese. Removal looks for all three, in this order.
inline constexpr std::array<std::string_view, 3> kShortcutNames = {"Tovrane", "토브레인", "トヴレイン"};

// A folder lookup's outcome: the path, or the error text.
struct FolderLookup {
    std::string path;
    std::string error;
    bool ok() const noexcept { return error.empty(); }
};

// The known folder's path, or "SHGetKnownFolderPath failed: HRESULT 0x{:08X}".
FolderLookup known_folder_path(host::known_folders::Id id);

// The Desktop folder, else USERPROFILE joined with "Desktop", else
// "Could not determine Desktop path".
FolderLookup desktop_dir();

// The Start-menu Programs folder, else APPDATA joined with
// "Microsoft\Windows\Start Menu\Programs", else "Could not determine Start
// Menu path".
FolderLookup start_menu_programs_dir();

}  // namespace installer

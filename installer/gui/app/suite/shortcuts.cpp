/*
 * Locates the user's desktop and Start Menu programs folders and has a PowerShell script clean up
 * the product's shortcuts there. Each lookup asks the known-folder API first and falls back to an
 * environment variable. remove_shortcuts turns both results into lists of full paths, passes them
 * to the script with the install folder, and logs what the script prints. A folder that cannot be
 * found does not stop the run.
 */
#include "installer/suite/shortcuts.hpp"

#include <fmt/format.h>

#include "host/env.hpp"
#include "host/log.hpp"
#include "host/powershell.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "process_text.hpp"
#include "product_scripts/shortcut_cleanup.hpp"

namespace installer {
namespace {

// A failed lookup gives an empty string, so the script still runs with the other list. The
// separator cannot occur in a Windows file name: names A and B with suffix ".lnk" under C:\D
// become C:\D\A.lnk|C:\D\B.lnk.
std::string joined(const FolderLookup& folder, std::string_view suffix) {
    if (!folder.ok())
        return {};
    std::string out;
    for (std::size_t i = 0; i < SHORTCUT_NAMES.size(); ++i) {
        if (i)
            out += '|';
        out += host::text::lossy_utf8(
            host::winpath::join(folder.path, std::string(SHORTCUT_NAMES[i]) + std::string(suffix)));
    }
    return out;
}

}  // namespace

FolderLookup known_folder_path(host::known_folders::Id id) {
    const auto lookup = host::known_folders::path(id);
    if (lookup.ok())
        return {lookup.path, {}};
    return {{}, fmt::format("SHGetKnownFolderPath failed: HRESULT 0x{:08X}", lookup.hresult)};
}

FolderLookup desktop_dir() {
    auto found = known_folder_path(host::known_folders::Id::Desktop);
    if (found.ok()) {
        host::log::debug("[Shortcut] Desktop path (API): {}", found.path);
        return found;
    }
    host::log::warn("[Shortcut] SHGetKnownFolderPath(Desktop) failed: {}, falling back to USERPROFILE",
                    found.error);
    // This is only the default place; a desktop the user has moved is found by the API alone.
    if (auto profile = host::env::get_text("USERPROFILE"))
        return {host::winpath::join(*profile, "Desktop"), {}};
    return {{}, "Could not determine Desktop path"};
}

FolderLookup start_menu_programs_dir() {
    auto found = known_folder_path(host::known_folders::Id::Programs);
    if (found.ok()) {
        host::log::debug("[Shortcut] Start Menu Programs path (API): {}", found.path);
        return found;
    }
    host::log::warn("[Shortcut] SHGetKnownFolderPath(Programs) failed: {}, falling back to APPDATA",
                    found.error);
    if (auto app_data = host::env::get_text("APPDATA")) {
        std::string path = *app_data;
        for (const char* name : {"Microsoft", "Windows", "Start Menu", "Programs"})
            path = host::winpath::join(path, name);
        return {path, {}};
    }
    return {{}, "Could not determine Start Menu path"};
}

void remove_shortcuts(std::string_view install_dir) {
    const FolderLookup desktop = desktop_dir();
    const FolderLookup programs = start_menu_programs_dir();
    // Desktop entries are link files, while the Start Menu names go without a suffix. An exception
    // from the run is logged and swallowed, so the caller's later steps still happen.
    auto command = host::powershell::command(std::string(product_scripts::kShortcutCleanupScript),
                                             {{"TOVRANE_INSTALL_DIR", host::text::lossy_utf8(install_dir)},
                                              {"TOVRANE_LNKS", joined(desktop, ".lnk")},
                                              {"TOVRANE_DIRS", joined(programs, "")}});
    host::process::Output output;
    try {
        output = host::process::run(command);
    } catch (const std::exception& e) {
        host::log::warn("[Shortcut] Could not check old shortcuts: {}", e.what());
        return;
    }
    for_each_listing_line(host::text::lossy_utf8(output.out),
                          [](std::string_view line) { host::log::info("[Shortcut] {}", line); });
}

}  // namespace installer

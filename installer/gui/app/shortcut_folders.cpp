/*
 * Finds the Desktop and the Start-menu Programs folder for the shortcuts. Both lookups ask the
 * Windows known-folder API first, and on failure log a warning and build the usual path from an
 * environment variable. A FolderLookup carries either a path or an error text, so a caller has to
 * test it before using the path.
 */
#include "installer/shortcut_folders.hpp"

#include <fmt/format.h>

#include <optional>

#include "host/env.hpp"
#include "host/log.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"

namespace installer {
namespace {

// A value that is not valid UTF-8 counts as unset, so the lookup ends in its error text rather
// than a garbled path.
std::optional<std::string> valid_var(std::string_view name) {
    auto value = host::env::get(name);
    if (!value || !host::text::is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

}  // namespace

FolderLookup known_folder_path(host::known_folders::Id id) {
    auto lookup = host::known_folders::path(id);
    if (lookup.ok())
        return {std::move(lookup.path), {}};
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
    if (auto profile = valid_var("USERPROFILE"))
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
    if (auto app_data = valid_var("APPDATA")) {
        std::string path = *app_data;
        // With APPDATA at C:\Data\Roaming this gives C:\Data\Roaming\Microsoft\Windows\Start
        // Menu\Programs; nothing here checks that the folder exists.
        for (const char* name : {"Microsoft", "Windows", "Start Menu", "Programs"})
            path = host::winpath::join(path, name);
        return {path, {}};
    }
    return {{}, "Could not determine Start Menu path"};
}

}  // namespace installer

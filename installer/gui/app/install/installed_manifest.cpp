/*
 * Keeps a JSON object of component keys and version strings in the data directory. Loading yields
 * a map that is changed in memory with record_installed_component; nothing reaches the disk until
 * save_installed_manifest writes the whole map back. A record that cannot be read or parsed loads
 * as an empty map, while a failed write comes back as text.
 */
#include "installer/install/installed_manifest.hpp"

#include <nlohmann/json.hpp>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "updater/data_dir.hpp"
#include "updater/json_read.hpp"
#include "updater/settings.hpp"

namespace installer {

std::string installed_manifest_path() {
    return host::winpath::join(updater::resolve_data_dir(), kInstalledManifestName);
}

InstalledManifest load_installed_manifest() {
    std::string text;
    try {
        text = host::fs::read_file(installed_manifest_path());
    } catch (const host::OsError&) {
        return {};
    }
    // The parser refuses text that is not UTF-8, a byte-order mark and
    // anything after the value; a repeated key keeps its last value.
    auto doc = updater::json::parse(text);
    if (!doc || !doc.value().value.is_object())
        return {};
    InstalledManifest manifest;
    for (const auto& [key, value] : doc.value().value.items()) {
        // One value of another type voids the whole record: {"a":"1.0","b":2} loads as empty, not
        // as just a.
        if (!value.is_string())
            return {};
        manifest[key] = value.get<std::string>();
    }
    host::log::debug("[UpdateManager] Loaded installed manifest: {} components", manifest.size());
    return manifest;
}

void record_installed_component(InstalledManifest& manifest, std::string_view key, std::string_view version) {
    manifest[std::string(key)] = std::string(version);
}

Failure save_installed_manifest(const InstalledManifest& manifest) {
    const std::string path = installed_manifest_path();
    try {
        if (auto parent = host::winpath::parent(path); parent && !parent->empty())
            host::fs::create_dirs(*parent);
        // Parentheses matter: with braces the JSON library may wrap the map in an array, which the
        // loader would reject as a non-object. The replace handler below swaps invalid UTF-8 for
        // U+FFFD; the default would throw a type that the catch does not cover.
        const nlohmann::json value(manifest);
        // Through a temporary file: a full disk must not cost the previous record.
        updater::replace_file_atomically(path,
                                         value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const host::OsError& e) {
        return std::string(e.what());
    }
    host::log::info("[UpdateManager] Saved installed manifest: {} components -> {}", manifest.size(), path);
    return std::nullopt;
}

}  // namespace installer

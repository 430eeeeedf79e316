#pragma once
// The installed-components record "installed-manifest.json" in the data
// folder: core component key to the version installed from the release.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "installer/model/failure.hpp"

namespace installer {

inline constexpr std::string_view kInstalledManifestName = "installed-manifest.json";

using InstalledManifest = std::map<std::string, std::string>;

// The data folder's "installed-manifest.json".
std::string installed_manifest_path();

// The record, or an empty one when the file is missing, unreadable or not one
// JSON object of strings (a file torn by an interrupted write reads as empty
// and is replaced at the next save). Logs the count at DEBUG when it loaded.
InstalledManifest load_installed_manifest();

// Sets the component's version, replacing an earlier one.
void record_installed_component(InstalledManifest& manifest, std::string_view key, std::string_view version);

// Writes the record (two-space pretty JSON, no final line break) through a
// temporary file beside it, flushed and renamed into place, so a failed save
// keeps the previous record; creates missing folders. Returns nothing, or the
// system's error text.
Failure save_installed_manifest(const InstalledManifest& manifest);

}  // namespace installer

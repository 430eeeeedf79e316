#pragma once
// Game modules and the extensions they need, installed into the per-user
// data folder during an install. A module that fails is a problem listed when
// the install completes; an extension that fails is only logged. The install
// task emits "modules-download" at 47 and "extensions" at 54 before calling
// these; they emit the per-item events themselves.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "installer/install/component_install.hpp"
#include "installer/install/install_progress.hpp"
#include "installer/model/state.hpp"
#include "shell/command.hpp"
#include "updater/manifest.hpp"

namespace installer {

// Where a module or an extension goes, or why it may not go anywhere: the
// target must lie strictly inside the data folder, and never be the data
// folder itself or its "modules" or "extensions" folder (each is cleared
// before an archive is extracted into it).
struct TargetRefused {
    std::string text;
};
using Target = std::variant<std::string, TargetRefused>;

// <data>\modules\<id>; the id must be one plain folder name.
Target module_target(std::string_view data_dir, std::string_view id);
// <data> joined with the component's install_dir when it names a folder
// below the data folder ("" and "." count as none), else
// <data>\extensions/<name with "-" turned into "_">. An install_dir on or
// below the data a keep-settings uninstall keeps ("instances",
// "config.json", ...) is refused.
Target extension_target(std::string_view data_dir, std::string_view name,
                        const updater::ManifestComponent& component);

// The required extensions of the selected modules, in order of first
// appearance, each once. A module id missing from `available` adds nothing.
std::vector<std::string> required_extensions(const std::vector<std::string>& selected,
                                             const std::vector<ModuleInfo>& available);

// The module loop: appends "module:<id>" for each installed module, records
// "Module '{}' is not in the release" and "Failed to install module '{}': {}".
void install_game_modules(shell::AppHandle& app, const std::vector<std::string>& selected,
                          const updater::ReleaseManifest& release, ProblemList& problems,
                          std::vector<std::string>& installed_components,
                          const ComponentFetchOptions& options = {}, ArchivesAhead* archives = nullptr);

// The extension step: appends "extension:<name>" for each installed
// extension once the step ends; failures are only logged.
void install_required_extensions(shell::AppHandle& app, const std::vector<std::string>& selected,
                                 const std::vector<ModuleInfo>& available,
                                 const updater::ReleaseManifest& release,
                                 std::vector<std::string>& installed_components,
                                 const ComponentFetchOptions& options = {},
                                 ArchivesAhead* archives = nullptr);

// A list of texts as the log shows it: ["a", "b \"c\""].
std::string debug_list(const std::vector<std::string>& texts);

}  // namespace installer

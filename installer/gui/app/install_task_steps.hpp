#pragma once
// The install task's calls into the step implementations that live in their
// own files (folder preparation, language setting, uninstall entry, game
// modules and extensions). The task calls only these, so each
// step is wired in one place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/component_install.hpp"
#include "installer/install_folder.hpp"
#include "installer/install_progress.hpp"
#include "installer/state.hpp"
#include "shell/command.hpp"
#include "updater/manifest.hpp"

namespace installer::steps {

// Creates the install folder and makes sure it can be written, elevating
// when needed (emits the "elevate" step then). Nothing, or the failure's text.
std::optional<std::string> prepare_install_folder(std::string_view folder, shell::AppHandle& app,
                                                  const FolderPreparation& options);

// True when the write probe could be written in the folder (and deleted again).
bool folder_writable(std::string_view folder);

// One load-change-save of gui.language; failures are only logged.
void save_language_setting(std::string_view language);

// Nothing, or the error's text. `uninstaller`: the program copied into the
// folder as its uninstaller; none: the running executable.
std::optional<std::string> register_uninstall_entry(std::string_view install_folder, std::string_view version,
                                                    const std::optional<std::string>& uninstaller);

// What the module loop and the extension step work with.
struct ModuleStep {
    shell::AppHandle& app;
    const updater::ReleaseManifest& release;
    const std::vector<std::string>& selected_modules;
    const std::vector<ModuleInfo>& available_modules;
    ProblemList& problems;
    std::vector<std::string>& installed_components;
    const ComponentFetchOptions& fetch;
};

// Each selected module into modules\<id> of the data folder: problems for a
// missing or failed one, "module:<id>" entries.
void install_game_modules(const ModuleStep& step);
// The extensions the selected modules require: "extension:<name>" entries;
// failures are only logged.
void install_required_extensions(const ModuleStep& step);

}  // namespace installer::steps

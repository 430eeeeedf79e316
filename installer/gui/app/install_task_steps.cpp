/*
 * Adapts the installer functions to the steps of the install task: it unpacks step structs, turns
 * progress into emit_install_step calls and returns failures as optional text. The installer::
 * prefix is required where a function here has the same name, since a bare call would find the one
 * in this namespace.
 */
#include "install_task_steps.hpp"

#include "installer/game_modules.hpp"
#include "installer/install_folder.hpp"
#include "installer/language_setting.hpp"
#include "installer/uninstall_registration.hpp"

namespace installer::steps {

bool folder_writable(std::string_view folder) {
    // The probe returns a problem or nothing, so an empty result means writable.
    return !probe_write_access(folder);
}

std::optional<std::string> prepare_install_folder(std::string_view folder, shell::AppHandle& app,
                                                  const FolderPreparation& options) {
    return installer::prepare_install_folder(
        folder,
        [&app](std::string_view step, std::string_view message, std::int32_t percent) {
            emit_install_step(app, step, message, percent);
        },
        options);
}

void save_language_setting(std::string_view language) {
    installer::save_language_setting(language);
}

std::optional<std::string> register_uninstall_entry(std::string_view install_folder, std::string_view version,
                                                    const std::optional<std::string>& uninstaller) {
    // An absent path goes to the two-argument form, which looks up the running program; handing
    // the empty value on would skip that lookup.
    if (uninstaller)
        return installer::register_uninstall_entry(install_folder, version, uninstaller);
    return installer::register_uninstall_entry(install_folder, version);
}

void install_game_modules(const ModuleStep& step) {
    installer::install_game_modules(step.app, step.selected_modules, step.release, step.problems,
                                    step.installed_components, step.fetch);
}

// Unlike install_game_modules, this step passes no problem list and adds the available modules.
void install_required_extensions(const ModuleStep& step) {
    installer::install_required_extensions(step.app, step.selected_modules, step.available_modules,
                                           step.release, step.installed_components, step.fetch);
}

}  // namespace installer::steps

/*
 * Creates the desktop and Start menu shortcuts of an install. create_install_shortcuts finds the
 * program, clears old shortcuts and then runs the requested steps; each step resolves its target
 * folder and has a PowerShell script write the .lnk file. Errors come back as text, and the top
 * level hands them to record_problem instead of returning them.
 */
#include "installer/install/shortcut_creation.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/powershell.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "installer/suite/shortcuts.hpp"
#include "product_scripts/shortcut_create.hpp"
#include "updater/data_dir.hpp"

namespace installer {

// The match is exact: "ko" selects entry 1 and "ja" entry 2, while "ko-KR" or an unknown code
// falls back to entry 0. The order of SHORTCUT_NAMES must stay in step with this.
std::string_view shortcut_name(std::string_view language) {
    if (language == "ko")
        return SHORTCUT_NAMES[1];
    if (language == "ja")
        return SHORTCUT_NAMES[2];
    return SHORTCUT_NAMES[0];
}

Failure create_shortcut_via_powershell(std::string_view target, std::string_view shortcut_file,
                                       std::string_view description) {
    const std::string target_text = host::text::lossy_utf8(target);
    // The script gets the target's own folder as working directory; a target without a parent
    // gives an empty one.
    const std::string working_dir = host::winpath::parent(target_text).value_or("");
    const std::string script = host::powershell::fill_template(
        product_scripts::kShortcutCreateScript, {host::text::lossy_utf8(shortcut_file), target_text,
                                                 working_dir, host::text::lossy_utf8(description)});
    host::process::Output out;
    try {
        out = host::process::run(host::powershell::command(script));
    } catch (const host::OsError& e) {
        return std::string(e.what());
    }
    if (out.exit_code != 0)
        return fmt::format("PowerShell shortcut creation failed: {}", host::text::lossy_utf8(out.err));
    return std::nullopt;
}

Failure add_desktop_shortcut(std::string_view target, std::string_view name) {
    const auto desktop = desktop_dir();
    if (!desktop.ok())
        return desktop.error;
    const std::string file = host::winpath::join(desktop.path, fmt::format("{}.lnk", name));
    if (auto error = create_shortcut_via_powershell(target, file, name))
        return error;
    host::log::info("[Shortcut] Desktop: {}", file);
    return std::nullopt;
}

Failure add_start_menu_shortcut(std::string_view target, std::string_view name) {
    const auto programs = start_menu_programs_dir();
    if (!programs.ok())
        return programs.error;
    // The shortcut gets a folder of its own: for the name X the file is X\X.lnk below the programs
    // folder. That folder must exist before the script writes into it.
    const std::string folder = host::winpath::join(programs.path, name);
    try {
        host::fs::create_dirs(folder);
    } catch (const host::OsError& e) {
        return std::string(e.what());
    }
    const std::string file = host::winpath::join(folder, fmt::format("{}.lnk", name));
    if (auto error = create_shortcut_via_powershell(target, file, name))
        return error;
    host::log::info("[Shortcut] Start Menu: {}", file);
    return std::nullopt;
}

void create_install_shortcuts(const ShortcutStep& step) {
    // Looked up before the cleanup, but a missing program is reported only after it, so old
    // shortcuts are cleared even then.
    const auto gui = updater::find_gui_exe(step.install_folder);
    const std::string_view name = shortcut_name(step.language);
    // Every install first clears this folder's old shortcuts, whatever it
    // creates afterwards.
    if (step.remove_old)
        step.remove_old(step.install_folder);
    if (!gui) {
        step.record_problem(
            fmt::format("No GUI executable in {}; shortcuts not created", step.install_folder));
        return;
    }
    if (step.desktop) {
        // A desktop failure is recorded and the Start menu step still runs.
        if (auto error = add_desktop_shortcut(*gui, name))
            step.record_problem(fmt::format("Desktop shortcut failed: {}", error.text()));
    }
    if (step.start_menu) {
        if (auto error = add_start_menu_shortcut(*gui, name))
            step.record_problem(fmt::format("Start menu shortcut failed: {}", error.text()));
    }
}

}  // namespace installer

/*
 * Runs the installer with a window, from logging to the shell's run call, and gives the exit code.
 * The steps that can differ between callers come in as WindowedParts; product_parts fills in the
 * usual ones and leaves make_builder to the caller. run_windowed takes them in order: logging,
 * install folder, state, builder, configuration, run. The state made here is shared by the builder
 * and the command context.
 */
#include "installer/startup/windowed.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "host/log.hpp"
#include "host/startup.hpp"
#include "host/text.hpp"
#include "host/thread.hpp"
#include "installer/commands/commands.hpp"
#include "installer/context/shell_config.hpp"
#include "installer/model/layout.hpp"
#include "installer/model/logging.hpp"
#include "shell/task_pool.hpp"

namespace installer {
namespace {

// On Windows the windowed mode has no console to show this: the host shows
// it in a message box as well.
void fatal(std::string_view text) {
    host::startup::report_fatal("Tovrane Installer", text);
}

}  // namespace

WindowedParts product_parts() {
    WindowedParts parts;
    parts.init_logging = init_logging;
    parts.resolve_install_dir = resolve_install_dir;
    parts.build_context = build_shell_config;
    return parts;
}

// The flag is captured by value because the hook outlives this call.
shell::SetupHook set_uninstaller_title(bool uninstall) {
    return [uninstall](shell::AppHandle& app) {
        if (!uninstall)
            return;
        // No window "main", or a title the window refuses: the title of the
        // configuration stays.
        (void)app.set_window_title(kMainWindow, kUninstallerTitle);
    };
}

int run_windowed(const AppMode& mode, const WindowedParts& parts) {
    if (parts.init_logging) {
        if (const auto exit_code = parts.init_logging())
            return *exit_code;
    }

    std::optional<std::string> detected;
    if (mode.uninstall && parts.resolve_install_dir) {
        // The path ends up in JSON, which nlohmann::json by default refuses to write from invalid
        // UTF-8, hence the lossy conversion. With nothing detected the install path starts empty.
        if (auto dir = parts.resolve_install_dir())
            detected = host::text::lossy_utf8(*dir);
    }
    StateHandle state = make_state(mode.uninstall, std::move(detected));

    if (!parts.make_builder) {
        fatal("the window cannot be opened: this platform has no web view");
        return 101;
    }
    std::unique_ptr<shell::Builder> builder = parts.make_builder();
    builder->plugin(shell::Plugin::Opener);
    builder->plugin(shell::Plugin::Dialog);
    builder->manage("InstallerState", state);
    builder->manage("AppMode", std::make_shared<const AppMode>(mode));
    builder->setup(set_uninstaller_title(mode.uninstall));
    builder->invoke_handler(
        invoke_handler(parts.install ? make_command_context(shell::runtime(), state, mode, *parts.install)
                                     : make_command_context(shell::runtime(), state, mode)));

    // The context is a large value; it is built on a thread with a large
    // stack while this thread waits.
    shell::AppConfig config;
    bool built = false;
    try {
        host::thread::run_with_stack(kContextStackBytes, [&] {
            // Failures are reported where they happen; built stays false and tells the waiting
            // thread, which then adds only a line on standard error.
            try {
                config = parts.build_context();
                built = true;
            } catch (const std::exception& e) {
                fatal(e.what());
            } catch (...) {
                fatal("unknown failure");
            }
        });
    } catch (const std::exception& e) {
        fatal(e.what());
        return 101;
    }
    if (!built) {
        std::fputs("Tovrane installer: creating the generated context failed\n", stderr);
        return 101;
    }
    // Set after the build, because the assignment above replaces the whole configuration.
    config.allow_automation = parts.allow_automation;

    // Only shell errors get this message; other exceptions pass on to the caller.
    try {
        return builder->run(std::move(config));
    } catch (const shell::ShellError& e) {
        fatal(std::string("the window cannot be opened: ") + e.what());
        return 101;
    }
}

}  // namespace installer

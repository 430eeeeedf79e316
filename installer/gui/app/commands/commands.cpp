#include "installer/commands/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/process.hpp"
#include "installer/commands/language.hpp"
#include "installer/install/install_task.hpp"
#include "installer/install/release_fetch.hpp"
#include "installer/model/command_error.hpp"
#include "updater/data_dir.hpp"

namespace installer {
namespace {

using shell::Json;
// A command body answers compact JSON text or throws (CommandError, ArgError).
using Body = std::string (*)(const CommandContext&, shell::Invoke&);

const std::string kNull = "null";

std::string cmd_get_preferred_language(const CommandContext&, shell::Invoke&) {
    return shell::to_json_text(get_preferred_language());
}

std::string cmd_get_installer_state(const CommandContext& c, shell::Invoke&) {
    return shell::to_json_text(get_installer_state(*c.state));
}

std::string cmd_get_app_mode(const CommandContext& c, shell::Invoke&) {
    return shell::to_json_text(get_app_mode(c.mode));
}

std::string cmd_fetch_latest_release(const CommandContext& c, shell::Invoke&) {
    return fetch_latest_release(*c.state, c.fetch_release);
}

std::string cmd_get_available_modules(const CommandContext& c, shell::Invoke&) {
    return get_available_modules(*c.state, c.fetch_release);
}

std::string cmd_set_install_path(const CommandContext& c, shell::Invoke& in) {
    set_install_path(*c.state, in.arg<std::string>("path"));
    return kNull;
}

std::string cmd_set_language(const CommandContext& c, shell::Invoke& in) {
    set_language(*c.state, in.arg<std::string>("language"));
    return kNull;
}

std::string cmd_set_shortcut_options(const CommandContext& c, shell::Invoke& in) {
    const bool desktop = in.arg<bool>("desktop");
    const bool start_menu = in.arg<bool>("startMenu");
    set_shortcut_options(*c.state, desktop, start_menu);
    return kNull;
}

std::string cmd_set_selected_modules(const CommandContext& c, shell::Invoke& in) {
    set_selected_modules(*c.state, in.arg<std::vector<std::string>>("modules"));
    return kNull;
}

std::string cmd_browse_folder(const CommandContext&, shell::Invoke& in) {
    if (!in.app)
        return kNull;
    const auto chosen = in.app->pick_folder(kFolderPickerTitle);
    return chosen ? shell::to_json_text(*chosen) : kNull;
}

// A window starts only the task of its own mode. The uninstall removes the
// user's data and schedules the deletion of the running program, which an
// install window (started from a download folder, nothing installed) must
// never do; an install started from the uninstall window would write into the
// folder that window is there to remove.
void refuse_outside_mode(const CommandContext& c, const shell::Invoke& in, bool uninstall) {
    if (c.mode.uninstall != uninstall)
        throw CommandError(fmt::format("Command {} is not available in {} mode", in.command,
                                       c.mode.uninstall ? "uninstall" : "install"));
}
// Runs `body` on the pool as the holder of the one background task's slot;
// the slot is given back when the body ends, whatever happens in it, not
// only once the pool lets go of the task.
void spawn_holding(const CommandContext& c, std::string name, BackgroundTaskSlot::Lease lease,
                   std::function<void()> body) {
    auto held = std::make_shared<BackgroundTaskSlot::Lease>(std::move(lease));
    c.pool->spawn_background(std::move(name), [held, body = std::move(body)] {
        const auto release =
            std::shared_ptr<void>(nullptr, [held](void*) { *held = BackgroundTaskSlot::Lease(); });
        body();
    });
}

// Starts the install task on its own copy of the state and answers at once.
// While an install or uninstall runs, nothing more starts: two tasks would
// write into the same folders.
std::string cmd_start_install(const CommandContext& c, shell::Invoke& in) {
    refuse_outside_mode(c, in, false);
    auto lease = BackgroundTaskSlot::try_take(c.background);
    if (!lease) {
        host::log::warn("[Install] An install or uninstall is already running; not starting another");
        return kNull;
    }
    // Deep copies of everything the task reads, release and module list
    // included, all taken under one read guard.
    auto snapshot = std::make_shared<const InstallSnapshot>(take_install_snapshot(*c.state));
    spawn_holding(c, "install", std::move(lease),
                  [app = in.app, state = c.state, options = c.install, snapshot] {
                      if (app)
                          run_install(*app, *state, *snapshot, options);
                  });
    return kNull;
}
std::string cmd_launch_app(const CommandContext& c, shell::Invoke&) {
    std::string install_path;
    {
        auto state = c.state->read();
        install_path = state->install_path;
    }
    const auto exe = updater::find_gui_exe(install_path);
    if (!exe)
        throw CommandError(fmt::format("Executable not found in {}", install_path));
    host::process::Command command;
    command.program = *exe;
    command.working_dir = install_path;
    command.no_window = false;  // the GUI opens its window normally
    try {
        (void)host::process::start_detached(command);
    } catch (const host::OsError& e) {
        throw CommandError(fmt::format("Failed to launch Tovrane: {}", e.what()));
    }
    return kNull;
}
// Starts the graphical uninstall and answers at once. While an install or
// uninstall runs, nothing more starts: two tasks would remove the same folders.
std::string cmd_start_uninstall(const CommandContext& c, shell::Invoke& in) {
    const bool keep_settings = in.arg<std::optional<bool>>("keepSettings").value_or(false);
    refuse_outside_mode(c, in, true);
    auto lease = BackgroundTaskSlot::try_take(c.background);
    if (!lease) {
        host::log::warn("[Uninstall] An install or uninstall is already running; not starting another");
        return kNull;
    }
    spawn_holding(c, "uninstall", std::move(lease), [app = in.app, task = c.uninstall_task, keep_settings] {
        if (app)
            task(*app, keep_settings);
    });
    return kNull;
}

struct Command {
    std::string_view name;
    Body body;
};

constexpr std::array kCommands{
    Command{"get_preferred_language", cmd_get_preferred_language},
    Command{"get_available_modules", cmd_get_available_modules},
    Command{"fetch_latest_release", cmd_fetch_latest_release},
    Command{"get_installer_state", cmd_get_installer_state},
    Command{"get_app_mode", cmd_get_app_mode},
    Command{"set_install_path", cmd_set_install_path},
    Command{"set_language", cmd_set_language},
    Command{"set_shortcut_options", cmd_set_shortcut_options},
    Command{"set_selected_modules", cmd_set_selected_modules},
    Command{"browse_folder", cmd_browse_folder},
    Command{"start_install", cmd_start_install},
    Command{"start_uninstall", cmd_start_uninstall},
    Command{"launch_app", cmd_launch_app},
};

// One call, start to end, on a worker of the runtime. Whatever happens, the
// call gets exactly one answer.
void run_command(const CommandContext& context, Body body, shell::Invoke& invoke) noexcept {
    try {
        invoke.reply.ok_text(body(context, invoke));
    } catch (const shell::ArgError& e) {
        invoke.reply.error(e.what());
    } catch (const CommandError& e) {
        invoke.reply.error(e.what());
    } catch (const std::exception& e) {
        host::log::error("command {} failed: {}", invoke.command, e.what());
        invoke.reply.error(e.what());
    } catch (...) {
        host::log::error("command {} failed: unknown exception", invoke.command);
        invoke.reply.error("unknown error");
    }
}

}  // namespace

std::shared_ptr<const CommandContext> make_command_context(shell::TaskPool& pool, StateHandle state,
                                                           AppMode mode) {
    return make_command_context(pool, std::move(state), mode, InstallOptions{});
}

std::shared_ptr<const CommandContext> make_command_context(shell::TaskPool& pool, StateHandle state,
                                                           AppMode mode, InstallOptions install) {
    auto context = std::make_shared<CommandContext>();
    context->pool = &pool;
    context->state = std::move(state);
    context->mode = mode;
    context->fetch_release = [release = install.release] { return fetch_release_info(release); };
    context->install = std::move(install);
    return context;
}

bool invoke_dispatch(const std::shared_ptr<const CommandContext>& context, shell::Invoke& invoke) {
    for (const auto& command : kCommands) {
        if (command.name != invoke.command)
            continue;
        // std::function needs a copyable callable; the invoke is move-only.
        auto call = std::make_shared<shell::Invoke>(std::move(invoke));
        context->pool->spawn([context, body = command.body, call] { run_command(*context, body, *call); });
        return true;
    }
    return false;
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const auto& command : kCommands) names.push_back(command.name);
    return names;
}

shell::Handler invoke_handler(std::shared_ptr<const CommandContext> context) {
    return [context = std::move(context)](shell::Invoke& invoke) { return invoke_dispatch(context, invoke); };
}

}  // namespace installer

#pragma once
// The wizard's thirteen commands and the handler the shell calls for every
// page call. The handler only matches the name and starts the command as a
// task of its own; it never waits and never takes a lock.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "installer/commands/background_task.hpp"
#include "installer/commands/release_commands.hpp"
#include "installer/install/install_task.hpp"
#include "installer/model/state.hpp"
#include "installer/uninstall/uninstall.hpp"
#include "shell/command.hpp"
#include "shell/task_pool.hpp"

namespace installer {

// What the commands share: the runtime they run on and the two managed values.
struct CommandContext {
    shell::TaskPool* pool = nullptr;
    StateHandle state;
    AppMode mode;
    // The release fetch; the product uses fetch_release_info with its
    // built-in server, tests point it elsewhere.
    ReleaseFetcher fetch_release;
    // Where the install task started by start_install fetches from.
    InstallOptions install;
    // Shared by start_install and start_uninstall.
    std::shared_ptr<BackgroundTaskSlot> background = std::make_shared<BackgroundTaskSlot>();
    // The graphical uninstall task that start_uninstall starts; tests put a
    // recorder in its place.
    std::function<void(shell::AppHandle& app, bool keep_settings)> uninstall_task =
        [](shell::AppHandle& app, bool keep_settings) { run_uninstall(app, keep_settings); };
};

// The product's context: commands fetch from the built-in release server.
std::shared_ptr<const CommandContext> make_command_context(shell::TaskPool& pool, StateHandle state,
                                                           AppMode mode);
// The same with the release fetches and the install pointed elsewhere (the
// test build of the program).
std::shared_ptr<const CommandContext> make_command_context(shell::TaskPool& pool, StateHandle state,
                                                           AppMode mode, InstallOptions install);

// True when the name is one of the thirteen commands and its task has been
// started (the task answers the call); false otherwise, with the invoke left
// untouched for the shell to reject.
bool invoke_dispatch(const std::shared_ptr<const CommandContext>& context, shell::Invoke& invoke);

// The thirteen names, as the handler matches them.
std::vector<std::string_view> command_names();

// The handler to register with the shell.
shell::Handler invoke_handler(std::shared_ptr<const CommandContext> context);

// The folder picker's title.
inline constexpr std::string_view kFolderPickerTitle = "Select install directory";

}  // namespace installer

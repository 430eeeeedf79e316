/*
 * Answers the calls the installer's window makes by command name. The handler looks the name up in
 * a fixed table and hands the call to the pool, where a worker runs the command body and sends its
 * result or its error as the reply. Bodies read their arguments from the call and read or change
 * the shared state through the context. Four of the commands are only rejected with a "not
 * available" text.
 */
#include "commands.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "host/log.hpp"

namespace installer {
namespace {

using shell::Json;
using Body = Json (*)(const CommandContext&, shell::Invoke&);

// Thrown by a command body: the call is rejected with exactly this text.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Json cmd_get_installer_state(const CommandContext& c, shell::Invoke&) { return get_installer_state(*c.state); }

Json cmd_get_app_mode(const CommandContext& c, shell::Invoke&) { return get_app_mode(c.mode); }

Json cmd_set_install_path(const CommandContext& c, shell::Invoke& in) {
    set_install_path(*c.state, in.arg<std::string>("path"));
    return nullptr;
}

Json cmd_set_language(const CommandContext& c, shell::Invoke& in) {
    set_language(*c.state, in.arg<std::string>("language"));
    return nullptr;
}

Json cmd_set_shortcut_options(const CommandContext& c, shell::Invoke& in) {
    // Both arguments are read before the state is touched, so a failure on the second leaves the
    // options unchanged.
    const bool desktop = in.arg<bool>("desktop");
    const bool start_menu = in.arg<bool>("startMenu");
    set_shortcut_options(*c.state, desktop, start_menu);
    return nullptr;
}

Json cmd_set_selected_modules(const CommandContext& c, shell::Invoke& in) {
    set_selected_modules(*c.state, in.arg<std::vector<std::string>>("modules"));
    return nullptr;
}

// Always throws; the Json return type lets the bodies below write it as their return value.
Json not_available(const shell::Invoke& in) { throw CommandError(not_available_text(in.command)); }

Json cmd_browse_folder(const CommandContext&, shell::Invoke& in) { return not_available(in); }
Json cmd_start_install(const CommandContext&, shell::Invoke& in) { return not_available(in); }
Json cmd_launch_app(const CommandContext&, shell::Invoke& in) { return not_available(in); }
// The argument is read and discarded, so one that cannot be read is reported before the "not
// available" text.
Json cmd_start_uninstall(const CommandContext&, shell::Invoke& in) {
    (void)in.arg<std::optional<bool>>("keepSettings");
    return not_available(in);
}

struct Command {
    std::string_view name;
    Body body;
};

// A command can be reached only through an entry here. The array size is deduced, so adding one
// needs no count.
constexpr std::array kCommands{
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
        // The body finishes before any reply is sent, so an exception from it leaves the call
        // still unanswered for the handlers below.
        Json answer = body(context, invoke);
        invoke.reply.ok(answer);
    } catch (const shell::ArgError& e) {
        invoke.reply.error(e.what());
    } catch (const CommandError& e) {
        // Must stay ahead of the std::exception handler, which would also catch this type and log
        // an expected rejection as a failure.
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

std::string not_available_text(std::string_view command) {
    // For example, "The start_install command is not available yet".
    return fmt::format("The {} command is not available yet", command);
}

// True means the call was taken over: invoke has been moved from, and the answer comes later from
// a worker. False means the name is unknown and invoke is untouched, still to be answered by the
// caller.
bool invoke_dispatch(const std::shared_ptr<const CommandContext>& context, shell::Invoke& invoke) {
    for (const auto& command : kCommands) {
        if (command.name != invoke.command) continue;
        // std::function needs a copyable callable; the invoke is move-only.
        auto call = std::make_shared<shell::Invoke>(std::move(invoke));
        // The task holds its own shares of the context and the call, so both outlive this function
        // until the command has run.
        context->pool->spawn(
            [context, body = command.body, call] { run_command(*context, body, *call); });
        return true;
    }
    return false;
}

shell::Handler invoke_handler(std::shared_ptr<const CommandContext> context) {
    // The handler keeps the context alive for as long as it exists itself.
    return [context = std::move(context)](shell::Invoke& invoke) { return invoke_dispatch(context, invoke); };
}

}  // namespace installer

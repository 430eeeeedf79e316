#pragma once
// Runs the real tovrane-installer executable as a child process, with the
// environment of the test (a fixtures::TempHost sets its prefix) plus extras.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/native.hpp"
#include "host/process.hpp"

namespace installer_test {

inline host::process::Output run_installer(std::vector<std::string> args,
                                           std::vector<std::pair<std::string, std::string>> env = {},
                                           std::optional<std::string> program_name = std::nullopt,
                                           std::optional<std::string> program = std::nullopt) {
    host::process::Command command;
    command.program = program.value_or(host::from_native(TOVRANE_INSTALLER_EXE));
    for (auto& a : args) command.args.emplace_back(std::move(a));
    // No display, whatever the caller's environment holds: the windowed mode
    // then fails at once instead of opening a window nobody closes.
    command.extra_env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    for (auto& e : env) command.extra_env.push_back(std::move(e));
    command.program_name = std::move(program_name);
    return host::process::run(command);
}

}  // namespace installer_test

#pragma once
// The two uninstalls: the graphical task with its ten "uninstall:progress"
// events, and the console uninstall of `--uninstall --silent` with its fixed
// lines on standard error. Both remove the install the running executable
// belongs to; user data and modules go only when no other install of the
// suite is registered, since all installs of a user share one data folder.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace installer {

struct UninstallProgress {
    std::string step;
    std::string message;
    std::int32_t percent = 0;
    bool complete = false;
    std::optional<std::string> error;
    friend bool operator==(const UninstallProgress&, const UninstallProgress&) = default;
};

// Compact JSON, members in declaration order, `error` as null when unset.
std::string uninstall_progress_json(const UninstallProgress& progress);
// Sends the record as the application-wide event "uninstall:progress".
bool emit_uninstall_progress(shell::AppHandle& app, const UninstallProgress& progress);
// A running step's event (`complete` false, no error); a failed send is ignored.
void emit_uninstall_step(shell::AppHandle& app, std::string_view step, std::string_view message,
                         std::int32_t percent);

// What the uninstalls use of the system beyond the file removals; tests put
// recorders in place of the parts that would stop processes, pause or delete
// the running program.
struct UninstallEnv {
    std::function<std::optional<std::string>()> resolve_install_dir;
    // Stops the suite's processes running from the install folder.
    std::function<void(std::string_view install_dir)> stop_processes;
    // The pause after stopping processes (500 ms).
    std::function<void(std::chrono::milliseconds)> wait;
    std::function<void(const std::optional<std::string>& install_dir)> schedule_self_delete;
};
UninstallEnv default_uninstall_env();

// The graphical uninstall task. Never throws.
void run_uninstall(shell::AppHandle& app, bool keep_settings,
                   const UninstallEnv& env = default_uninstall_env());

// The console uninstall's work, writing its lines to `out` (standard error).
void run_silent_uninstall(std::FILE* out, const UninstallEnv& env = default_uninstall_env());

// The console mode: logging, a task runtime, run_silent_uninstall to its end.
// The exit code: 0 (101 when logging or the runtime cannot be set up).
int run_console_uninstall();

}  // namespace installer

#pragma once
// How the install task talks to the wizard: "install:progress" events, the
// fatal error (stored in the installer state, then sent), and the problems
// that do not stop an install but are listed when it completes.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "installer/model/progress.hpp"
#include "installer/model/state.hpp"
#include "shell/command.hpp"

namespace installer {

inline constexpr std::string_view kInstallProgressEvent = "install:progress";

// Sends the record, compactly serialised in declaration order, to every page.
// False when the shell could not send it; callers go on either way.
bool emit_install_progress(shell::AppHandle& app, const InstallProgress& progress);

// Sends a plain step: not complete, no error, no components, no download members.
void emit_install_step(shell::AppHandle& app, std::string_view step, std::string_view message,
                       std::int32_t percent);

// The record the state and the event carry for a fatal error: step "error",
// message and error both `text`, percent 0.
InstallProgress install_error_progress(std::string_view text);

// Replaces the state's progress with a copy of the record, holding the write
// lock only for the replacement.
void store_install_progress(StateLock& state, const InstallProgress& progress);

// Stores the error record first, then sends it, so a state query that
// follows the event sees the same record.
void report_install_error(shell::AppHandle& app, StateLock& state, std::string_view text);

// The problems of one install run, in the order they were recorded.
class ProblemList {
  public:
    void append(std::string text);
    std::vector<std::string> take();

  private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// Logs the text at WARN level as it stands, then appends it to the list.
void record_install_problem(ProblemList& problems, std::string text);

}  // namespace installer

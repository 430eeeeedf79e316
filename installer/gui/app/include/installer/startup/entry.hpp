#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/install/install_task.hpp"
#include "installer/model/state.hpp"
#include "shell/app.hpp"

namespace installer {

enum class StartMode { ElevateMkdir, Console, Windowed };

struct StartDecision {
    StartMode mode = StartMode::Windowed;
    std::size_t elevate_at = 0;  // ElevateMkdir: position of the first "--elevate-mkdir"
    AppMode app_mode;            // Windowed: the two flags
};

// The mode for the argument list (the program name first). An argument is an
// option only when it equals the option's text exactly, wherever it stands.
StartDecision decide_start_mode(const std::vector<std::string>& args);

// What the program's main hands the entry of the platform it runs on; the
// core names no platform itself.
struct Platform {
    // The shell's application builder for the windowed mode. Empty where the
    // platform has no window: the windowed mode then ends with 101.
    std::function<std::unique_ptr<shell::Builder>()> make_builder;
};

// What the test build of the program changes in the windowed mode; the
// product's entry never uses it.
struct TestEntryOptions {
    // Lets WebDriver drive the window.
    bool allow_automation = false;
    // Where the wizard fetches from and how it installs.
    std::optional<InstallOptions> install;
};

// The process entry: decides the mode from the command line (the program
// name first) and runs it. Returns the process exit code (0, 1 or 101);
// never lets an exception out.
//
// Arguments are taken as the bytes they are. One that is not valid UTF-8 can
// never equal an option; as the folder or account of the elevated mode it is
// used unchanged (messages and comparisons use its text with U+FFFD in place
// of invalid sequences), as any other argument it is ignored.
int run_main(const std::vector<std::string>& args, const Platform& platform,
             const TestEntryOptions& test = {}) noexcept;

}  // namespace installer

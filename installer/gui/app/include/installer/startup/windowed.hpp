#pragma once
// The windowed mode: the install wizard, or with --uninstall the graphical
// uninstall, in the shell's window labelled "main".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "installer/context/app_context.hpp"
#include "installer/install/install_task.hpp"
#include "installer/model/state.hpp"
#include "shell/app.hpp"

namespace installer {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// What the windowed start-up uses of the outside; the product's parts by
// default, tests inject their own.
struct WindowedParts {
    // Sets up the process-wide logger and writes the start line.
    // Nothing when logging runs, else the exit code of a failed start.
    std::function<std::optional<int>()> init_logging;
    // The shell's application builder, handed over by the platform's main;
    // none where the platform has no window.
    std::function<std::unique_ptr<shell::Builder>()> make_builder;
    // The install folder of the running executable (uninstall mode only).
    std::function<std::optional<std::string>()> resolve_install_dir;
    // Builds the application context, on a thread with an 8 MiB stack.
    std::function<shell::AppConfig()> build_context;
    // Test programs only: lets WebDriver drive the window.
    bool allow_automation = false;
    // Test programs only: where the wizard's fetches and install go; the
    // product fetches from its built-in release server.
    std::optional<InstallOptions> install;
};

// The product's parts, all but the platform's builder.
WindowedParts product_parts();

// The setup hook: in uninstall mode retitles the window "main"; a missing
// window or a failed retitle is ignored.
shell::SetupHook set_uninstaller_title(bool uninstall);

// Runs the windowed mode: logging, the state, the shell set-up, the context
// on its own thread, then the window until it closes. Returns the exit code
// (101 when the context or the window cannot be made); the real shell ends
// the process itself when the window closes.
int run_windowed(const AppMode& mode, const WindowedParts& parts);

}  // namespace installer

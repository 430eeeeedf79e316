#include "installer/startup/entry.hpp"

#include <algorithm>
#include <cstdio>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/startup.hpp"
#include "installer/elevate/elevate_mkdir.hpp"
#include "installer/model/logging.hpp"
#include "installer/startup/windowed.hpp"
#include "installer/uninstall/uninstall.hpp"

namespace installer {
namespace {

bool has(const std::vector<std::string>& args, std::string_view option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

int run_windowed_mode(const AppMode& mode, const Platform& platform, const TestEntryOptions& test) {
    WindowedParts parts = product_parts();
    parts.make_builder = platform.make_builder;
    parts.allow_automation = test.allow_automation;
    parts.install = test.install;
    return run_windowed(mode, parts);
}

}  // namespace

StartDecision decide_start_mode(const std::vector<std::string>& args) {
    StartDecision decision;
    if (const auto at = std::find(args.begin(), args.end(), "--elevate-mkdir"); at != args.end()) {
        decision.mode = StartMode::ElevateMkdir;
        decision.elevate_at = static_cast<std::size_t>(at - args.begin());
        return decision;
    }
    const bool uninstall = has(args, "--uninstall");
    const bool silent = has(args, "--silent");
    if (uninstall && silent) {
        decision.mode = StartMode::Console;
        return decision;
    }
    decision.app_mode.uninstall = uninstall;
    decision.app_mode.silent = silent && !uninstall;
    return decision;
}

namespace {

// The uninstall deletes the folder the program runs from and then still needs
// the program's own path (for the cleanup script): read once now, while it
// still names the file.
void remember_own_path() noexcept {
    try {
        (void)host::fs::current_exe();
    } catch (const std::exception&) {
        // Asked again where it is needed, and reported there.
    }
}

}  // namespace

int run_main(const std::vector<std::string>& args, const Platform& platform,
             const TestEntryOptions& test) noexcept {
    host::process::ensure_standard_streams();
    bool elevated = false;
    try {
        const StartDecision decision = decide_start_mode(args);
        switch (decision.mode) {
            case StartMode::ElevateMkdir:
                elevated = true;
                host::startup::attach_parent_console();
                return run_elevate_mkdir(args, decision.elevate_at);
            case StartMode::Console:
                remember_own_path();
                return run_console_uninstall();
            case StartMode::Windowed:
                remember_own_path();
                return run_windowed_mode(decision.app_mode, platform, test);
        }
        return 101;
    } catch (const std::exception& e) {
        // A failure nobody expected: the elevated mode's callers only know
        // success and 1; every other mode failed to start.
        std::fputs(elevated ? "elevate-mkdir: " : "Tovrane installer: fatal error: ", stderr);
        std::fputs(e.what(), stderr);
        std::fputs("\n", stderr);
    } catch (...) {
        std::fputs(elevated ? "elevate-mkdir: unexpected failure\n" : "Tovrane installer: fatal error\n",
                   stderr);
    }
    return elevated ? 1 : 101;
}

}  // namespace installer

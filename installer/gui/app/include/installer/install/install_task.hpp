#pragma once
// The install task: one background run that installs the whole suite into the
// chosen folder and reports every step to the wizard as "install:progress".
// Failures up to the core components end the install with step "error";
// later ones are collected as problems and listed when it completes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installer/install/component_install.hpp"
#include "installer/install/install_folder.hpp"
#include "installer/install/python_runtime.hpp"
#include "installer/install/release_fetch.hpp"
#include "installer/model/failure.hpp"
#include "installer/model/state.hpp"
#include "installer/suite/daemon_stop.hpp"
#include "shell/command.hpp"
#include "updater/manifest.hpp"

namespace installer {

// The task's own copy of the installer state, taken at one moment when the
// install starts; later changes through the wizard do not reach it.
struct InstallSnapshot {
    std::string install_path;
    std::string language;
    std::vector<std::string> selected_modules;
    std::vector<ModuleInfo> available_modules;
    std::optional<updater::ReleaseManifest> latest_release;
    bool create_desktop_shortcut = true;
    bool create_start_menu_shortcut = true;
};

// Copies what the install needs under one read guard of the state.
InstallSnapshot take_install_snapshot(const StateLock& state);

// Where the task fetches from and how long it waits. The product uses the
// defaults; tests and the test build point them at a local release server.
struct InstallOptions {
    ReleaseFetchOptions release;
    ComponentFetchOptions components;
    PythonRuntimeOptions python = default_python_runtime_options();
    DaemonStopOptions daemon_stop;
    FolderPreparation folder;
    // The program copied into the install folder as its uninstaller; none:
    // the running executable (the product always).
    std::optional<std::string> uninstaller;
    // How long the install waits for an earlier uninstall's cleanup script
    // to finish before it touches the folder.
    std::chrono::milliseconds cleanup_wait = std::chrono::seconds(30);
};

inline constexpr std::string_view kCoreComponentKeys[] = {"cli", "gui", "locales", "tovrane-core", "updater"};

// The numbers of a version text split at every full stop: a piece counts when
// it is all decimal digits (after at most one leading '+') and fits 64 bits;
// every other piece is dropped. "1.2.3-beta" gives [1, 2].
std::vector<std::uint64_t> parse_version_numbers(std::string_view text);

// The outdated text when the release's `installer` component asks for a
// newer installer than this one; nothing when it does not, or when the
// release has no such component.
Failure installer_version_refusal(const updater::ReleaseManifest& release);

using CoreComponent = std::pair<std::string, updater::ManifestComponent>;
// The release's core components (exactly the five core keys), sorted by key
// in byte order.
std::vector<CoreComponent> select_core_components(const updater::ReleaseManifest& release);

// "{n} components installed!" or, with problems, the count line, the problems
// one per line and "Log: " with the log file's path.
std::string completion_message(std::size_t count, const std::vector<std::string>& problems,
                               std::string_view log_path);

// The folder the Python runtime lives in: the install folder when it can be
// written, else "tovrane" in APPDATA (created), else the install folder.
std::string python_base_folder(std::string_view install_dir);

// The whole install. Everything it has to say goes out as events; the error
// or the completion record is also stored as the state's progress.
void run_install(shell::AppHandle& app, StateLock& state, const InstallSnapshot& snapshot,
                 const InstallOptions& options = {});

}  // namespace installer

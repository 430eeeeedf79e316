#include "installer/install/install_task.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "installer/install/component_install.hpp"
#include "installer/install/game_modules.hpp"
#include "installer/install/install_folder.hpp"
#include "installer/install/install_lock.hpp"
#include "installer/install/install_progress.hpp"
#include "installer/install/installed_manifest.hpp"
#include "installer/install/language_setting.hpp"
#include "installer/install/shared_modules.hpp"
#include "installer/install/shortcut_creation.hpp"
#include "installer/install/uninstall_registration.hpp"
#include "installer/model/logging.hpp"
#include "installer/model/version.hpp"
#include "installer/suite/removal.hpp"
#include "installer/suite/self_delete.hpp"
#include "installer/suite/shortcuts.hpp"
#include "updater/data_dir.hpp"

namespace installer {
namespace {

void create_dirs_quietly(std::string_view folder) {
    try {
        host::fs::create_dirs(folder);
    } catch (const host::OsError&) {
    }
}

}  // namespace

InstallSnapshot take_install_snapshot(const StateLock& state) {
    const auto s = state.read();
    return InstallSnapshot{.install_path = s->install_path,
                           .language = s->language,
                           .selected_modules = s->selected_modules,
                           .available_modules = s->available_modules,
                           .latest_release = s->latest_release,
                           .create_desktop_shortcut = s->create_desktop_shortcut,
                           .create_start_menu_shortcut = s->create_start_menu_shortcut};
}

std::vector<std::uint64_t> parse_version_numbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (!piece.empty() && piece.front() == '+')
            piece.remove_prefix(1);
        std::uint64_t value = 0;
        if (!piece.empty() &&
            std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (ec == std::errc() && end == piece.data() + piece.size())
                numbers.push_back(value);
        }
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return numbers;
}

Failure installer_version_refusal(const updater::ReleaseManifest& release) {
    const auto it = release.components.find("installer");
    if (it == release.components.end())
        return std::nullopt;
    const std::string& stored = it->second.version;
    std::string_view required_text = stored;
    while (!required_text.empty() && required_text.front() == 'v') required_text.remove_prefix(1);
    const std::vector<std::uint64_t> own = parse_version_numbers(kProductVersion);
    const std::vector<std::uint64_t> required = parse_version_numbers(required_text);
    for (std::size_t i = 0; i < std::max(own.size(), required.size()); ++i) {
        const std::uint64_t a = i < own.size() ? own[i] : 0;
        const std::uint64_t b = i < required.size() ? required[i] : 0;
        if (a == b)
            continue;
        if (a > b)
            return std::nullopt;
        return fmt::format(
            "This installer (v{}) is outdated. Version v{} or later is required. Please download the latest "
            "installer.",
            kProductVersion, stored);
    }
    return std::nullopt;
}

std::vector<CoreComponent> select_core_components(const updater::ReleaseManifest& release) {
    // The components install in the byte order of their keys.
    static_assert(std::ranges::is_sorted(kCoreComponentKeys));
    std::vector<CoreComponent> core;
    for (const std::string_view key : kCoreComponentKeys)
        if (const auto it = release.components.find(std::string(key)); it != release.components.end())
            core.emplace_back(it->first, it->second);
    return core;
}

std::string completion_message(std::size_t count, const std::vector<std::string>& problems,
                               std::string_view log_path) {
    if (problems.empty())
        return fmt::format("{} components installed!", count);
    return fmt::format("{} components installed, with problems:\n{}\nLog: {}", count,
                       fmt::join(problems, "\n"), log_path);
}

std::string python_base_folder(std::string_view install_dir) {
    std::string base(install_dir);
    if (probe_write_access(install_dir)) {
        if (const auto appdata = host::env::get_text("APPDATA"))
            base = host::winpath::join(*appdata, "tovrane");
    }
    create_dirs_quietly(base);
    return base;
}

namespace {

// What one run hands from step to step.
struct InstallRun {
    shell::AppHandle& app;
    StateLock& state;
    const InstallSnapshot& s;
    const InstallOptions& options;
    ProblemList problems{};
    std::vector<std::string> installed{};  // the completion message counts them

    void fail(const std::string& text) { report_install_error(app, state, text); }
};

// Steps prepare and elevate. False when the install ended there.
bool prepare_step(InstallRun& run) {
    emit_install_step(run.app, "prepare", "Creating install directory...", 2);
    const auto emit_step = [&app = run.app](std::string_view step, std::string_view message,
                                            std::int32_t percent) {
        emit_install_step(app, step, message, percent);
    };
    // An uninstall may still have its cleanup script waiting to remove this
    // very folder: it wakes once that uninstaller has ended.
    if (auto refusal = wait_for_pending_cleanup(run.s.install_path, run.options.cleanup_wait)) {
        run.fail(refusal.text());
        return false;
    }
    if (auto error = prepare_install_folder(run.s.install_path, emit_step, run.options.folder)) {
        run.fail(fmt::format("Failed to create directory: {}", error.text()));
        return false;
    }
    return true;
}

// Step fetch and the installer version gate: the release to install, or
// none when the install ended there.
std::optional<updater::ReleaseManifest> fetch_step(InstallRun& run) {
    emit_install_step(run.app, "fetch", "Fetching release information...", 7);
    updater::ReleaseManifest release;
    if (run.s.latest_release) {
        release = *run.s.latest_release;
    } else {
        FetchResult fetched = fetch_release_info(run.options.release);
        if (auto* error = std::get_if<std::string>(&fetched)) {
            run.fail(*error);
            return std::nullopt;
        }
        release = std::move(std::get<updater::ReleaseManifest>(fetched));
    }
    if (auto refusal = installer_version_refusal(release)) {
        run.fail(refusal.text());
        return std::nullopt;
    }
    return release;
}

// Every archive the install takes, in the order its steps take them.
void plan_archives(ArchivesAhead& archives, const std::vector<CoreComponent>& core, const InstallSnapshot& s,
                   const updater::ReleaseManifest& release) {
    for (const auto& [key, component] : core) archives.plan(component, ArchiveDownload::Form::Core);
    for (const auto& id : s.selected_modules)
        if (const auto it = release.components.find("module-" + id); it != release.components.end())
            archives.plan(it->second, ArchiveDownload::Form::Module);
    for (const auto& name : required_extensions(s.selected_modules, s.available_modules))
        if (const auto it = release.components.find("ext-" + name); it != release.components.end())
            archives.plan(it->second, ArchiveDownload::Form::Module);
}

// Steps download and extract of each core component. False when the install
// ended there.
bool core_step(InstallRun& run, const std::vector<CoreComponent>& core, ArchivesAhead& archives,
               InstalledManifest& record) {
    const std::uint32_t n = core.empty() ? 1u : static_cast<std::uint32_t>(core.size());
    for (std::uint32_t i = 0; i < core.size(); ++i) {
        const auto& [key, component] = core[i];
        const auto percent = static_cast<std::int32_t>(10u + (i * 35u) / n);
        // On an error the archive fetched ahead is called off only after the
        // error is out.
        if (auto error =
                install_core_component(key, component, percent, run.s.install_path, run.app, archives)) {
            run.fail(error.text());
            return false;
        }
        record_installed_component(record, key, component.version);
        run.installed.push_back(key);
    }
    return true;
}

// Steps modules-shared, modules-download and extensions.
void modules_step(InstallRun& run, const updater::ReleaseManifest& release, ArchivesAhead& archives) {
    emit_install_step(run.app, "modules-shared", "Installing shared module utilities...", 46);
    install_shared_modules(run.s.install_path);
    if (run.s.selected_modules.empty())
        return;
    emit_install_step(run.app, "modules-download", "Downloading game modules...", 47);
    install_game_modules(run.app, run.s.selected_modules, release, run.problems, run.installed,
                         run.options.components, &archives);
    emit_install_step(run.app, "extensions", "Checking required extensions...", 54);
    install_required_extensions(run.app, run.s.selected_modules, run.s.available_modules, release,
                                run.installed, run.options.components, &archives);
}

void runtime_step(InstallRun& run) {
    emit_install_step(run.app, "runtime-python", "Preparing Python runtime...", 57);
    if (prepare_python_runtime(python_base_folder(run.s.install_path), run.options.python))
        run.installed.push_back("runtime:python");
}

// Steps config and config-lang.
void config_step(InstallRun& run) {
    emit_install_step(run.app, "config", "Setting up configuration...", 86);
    create_dirs_quietly(host::winpath::join(run.s.install_path, "locales"));
    create_dirs_quietly(host::winpath::join(updater::resolve_data_dir(), "modules"));
    save_language_setting(run.s.language);
    emit_install_step(run.app, "config-lang", "Saving language settings...", 89);
    // Saved again on purpose: the save is this step's only work, so each of the two steps writes it.
    save_language_setting(run.s.language);
}

// True when the install is registered.
bool registry_step(InstallRun& run, const std::string& version) {
    emit_install_step(run.app, "registry", "Registering application...", 92);
    const std::string& dir = run.s.install_path;
    const auto registered = run.options.uninstaller
                                ? register_uninstall_entry(dir, version, run.options.uninstaller)
                                : register_uninstall_entry(dir, version);
    if (auto error = registered) {
        record_install_problem(run.problems,
                               fmt::format("Failed to register in Installed apps: {}", error.text()));
        return false;
    }
    return true;
}

void shortcut_step(InstallRun& run) {
    emit_install_step(run.app, "shortcuts", "Creating shortcuts...", 96);
    const InstallSnapshot& s = run.s;
    create_install_shortcuts(ShortcutStep{
        .install_folder = s.install_path,
        .language = s.language,
        .desktop = s.create_desktop_shortcut,
        .start_menu = s.create_start_menu_shortcut,
        .remove_old = [](std::string_view folder) { remove_shortcuts(folder); },
        .record_problem = [&problems = run.problems](
                              std::string problem) { record_install_problem(problems, std::move(problem)); },
    });
}

void manifest_step(InstallRun& run, const InstalledManifest& record) {
    emit_install_step(run.app, "manifest", "Recording installed versions...", 98);
    if (auto error = save_installed_manifest(record))
        record_install_problem(run.problems,
                               fmt::format("Failed to write installed manifest: {}", error.text()));
}

void complete_step(InstallRun& run) {
    InstallProgress done;
    done.step = "complete";
    done.message = completion_message(run.installed.size(), run.problems.take(), log_file_path());
    done.percent = 100;
    done.complete = true;
    done.installed_components = run.installed;
    store_install_progress(run.state, done);
    emit_install_progress(run.app, done);
    // The install is complete whatever is left of the downloaded archives.
    (void)force_remove_dir(work_dir());
}

void install_steps(shell::AppHandle& app, StateLock& state, const InstallSnapshot& s,
                   const InstallOptions& options) {
    InstallRun run{app, state, s, options};
    if (!prepare_step(run))
        return;
    // Held until the install has ended. Taken once the folder exists (its
    // real path names the lock); what the preparation did meanwhile harms no
    // install running there.
    std::optional<host::fs::FileLock> lock;
    if (auto refusal = lock_install_folder(s.install_path, lock)) {
        run.fail(refusal.text());
        return;
    }
    mark_install_unfinished(s.install_path);
    stop_running_daemon(s.install_path, options.daemon_stop);

    const std::optional<updater::ReleaseManifest> release = fetch_step(run);
    if (!release)
        return;
    const std::vector<CoreComponent> core = select_core_components(*release);
    InstalledManifest record = load_installed_manifest();
    prepare_work_dir();
    {
        // Each archive downloads while the one before it is extracted; the
        // steps and their events keep their order, one download runs at a
        // time, and an archive is extracted only once its digest checked out.
        ArchivesAhead archives(options.components);
        plan_archives(archives, core, s, *release);
        if (!core_step(run, core, archives, record))
            return;
        modules_step(run, *release, archives);
        // Nothing is left to fetch; one still on its way (its module's
        // folder was refused) is called off here.
    }
    runtime_step(run);
    config_step(run);
    const bool registered = registry_step(run, release->version);
    shortcut_step(run);
    manifest_step(run, record);
    // The uninstall entry is what makes the folder ours from now on; without
    // it the unfinished install's record keeps doing so, for a repair into
    // the folder and for its uninstall.
    if (registered)
        mark_install_finished(s.install_path);
    complete_step(run);
}

}  // namespace

void run_install(shell::AppHandle& app, StateLock& state, const InstallSnapshot& s,
                 const InstallOptions& options) {
    try {
        install_steps(app, state, s, options);
    } catch (const std::exception& e) {
        // Nothing below is expected to throw; if something does, the wizard
        // still gets its last event instead of waiting for ever.
        host::log::error("[Install] Install failed: {}", e.what());
        report_install_error(app, state, e.what());
    }
}

}  // namespace installer

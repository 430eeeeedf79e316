#include "installer/install_task.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "installer/component_install.hpp"
#include "installer/game_modules.hpp"
#include "installer/install_folder.hpp"
#include "installer/install_progress.hpp"
#include "installer/installed_manifest.hpp"
#include "installer/language_setting.hpp"
#include "installer/logging.hpp"
#include "installer/removal.hpp"
#include "installer/self_delete.hpp"
#include "installer/shared_modules.hpp"
#include "installer/shortcut_creation.hpp"
#include "installer/shortcuts.hpp"
#include "installer/uninstall_registration.hpp"
#include "installer/version.hpp"
#include "updater/data_dir.hpp"

namespace installer {
namespace {

void create_dirs_quietly(std::string_view folder) {
    try {
        host::fs::create_dirs(folder);
    } catch (const host::OsError&) {
    }
}

// The Python runtime step: base folder, emit, then the runtime's own work.
bool prepare_runtime(shell::AppHandle& app, std::string_view install_dir,
                     const PythonRuntimeOptions& options) {
    emit_install_step(app, "runtime-python", "Preparing Python runtime...", 57);
    return prepare_python_runtime(python_base_folder(install_dir), options);
}

void shortcut_step(const InstallSnapshot& s, ProblemList& problems) {
    create_install_shortcuts(ShortcutStep{
        .install_folder = s.install_path,
        .language = s.language,
        .desktop = s.create_desktop_shortcut,
        .start_menu = s.create_start_menu_shortcut,
        .remove_old = [](std::string_view folder) { remove_shortcuts(folder); },
        .record_problem =
            [&problems](std::string problem) { record_install_problem(problems, std::move(problem)); },
    });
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

void install_steps(shell::AppHandle& app, StateLock& state, const InstallSnapshot& s,
                   const InstallOptions& options) {
    ProblemList problems;
    std::vector<std::string> installed;
    const std::string& dir = s.install_path;

    emit_install_step(app, "prepare", "Creating install directory...", 2);
    const auto emit_step = [&app](std::string_view step, std::string_view message, std::int32_t percent) {
        emit_install_step(app, step, message, percent);
    };
    // An uninstall that just ended may still have its cleanup script waiting
    // to remove this very folder (the script wakes once a second).
    (void)wait_for_pending_cleanup(options.cleanup_wait);
    if (auto error = prepare_install_folder(dir, emit_step, options.folder)) {
        report_install_error(app, state, fmt::format("Failed to create directory: {}", error.text()));
        return;
    }
    mark_install_unfinished(dir);

    stop_running_daemon(dir, options.daemon_stop);

    emit_install_step(app, "fetch", "Fetching release information...", 7);
    updater::ReleaseManifest release;
    if (s.latest_release) {
        release = *s.latest_release;
    } else {
        FetchResult fetched = fetch_release_info(options.release);
        if (auto* error = std::get_if<std::string>(&fetched)) {
            report_install_error(app, state, *error);
            return;
        }
        release = std::move(std::get<updater::ReleaseManifest>(fetched));
    }

    if (auto refusal = installer_version_refusal(release)) {
        report_install_error(app, state, refusal.text());
        return;
    }

    const std::vector<CoreComponent> core = select_core_components(release);
    const std::uint32_t n = core.empty() ? 1u : static_cast<std::uint32_t>(core.size());
    InstalledManifest record = load_installed_manifest();
    prepare_work_dir();

    // Each archive downloads while the one before it is extracted; the
    // steps and their events keep their order, one download runs at a time,
    // and an archive is extracted only once its digest checked out.
    std::optional<ArchivesAhead> archives(std::in_place, options.components);
    for (const auto& [key, component] : core) archives->plan(component, ArchiveDownload::Form::Core);
    for (const auto& id : s.selected_modules)
        if (const auto it = release.components.find("module-" + id); it != release.components.end())
            archives->plan(it->second, ArchiveDownload::Form::Module);
    for (const auto& name : required_extensions(s.selected_modules, s.available_modules))
        if (const auto it = release.components.find("ext-" + name); it != release.components.end())
            archives->plan(it->second, ArchiveDownload::Form::Module);

    for (std::uint32_t i = 0; i < core.size(); ++i) {
        const auto& [key, component] = core[i];
        const auto percent = static_cast<std::int32_t>(10u + (i * 35u) / n);
        // On an error the archive fetched ahead is called off only after the
        // error is out.
        if (auto error = install_core_component(key, component, percent, dir, app, *archives)) {
            report_install_error(app, state, error.text());
            return;
        }
        record_installed_component(record, key, component.version);
        installed.push_back(key);
    }

    emit_install_step(app, "modules-shared", "Installing shared module utilities...", 46);
    install_shared_modules(dir);

    if (!s.selected_modules.empty()) {
        emit_install_step(app, "modules-download", "Downloading game modules...", 47);
        install_game_modules(app, s.selected_modules, release, problems, installed, options.components,
                             &*archives);
        emit_install_step(app, "extensions", "Checking required extensions...", 54);
        install_required_extensions(app, s.selected_modules, s.available_modules, release, installed,
                                    options.components, &*archives);
    }
    // Nothing is left to fetch; one still on its way (its module's folder was
    // refused) is called off.
    archives.reset();

    if (prepare_runtime(app, dir, options.python))
        installed.push_back("runtime:python");

    emit_install_step(app, "config", "Setting up configuration...", 86);
    create_dirs_quietly(host::winpath::join(dir, "locales"));
    create_dirs_quietly(host::winpath::join(updater::resolve_data_dir(), "modules"));
    save_language_setting(s.language);
    emit_install_step(app, "config-lang", "Saving language settings...", 89);
    save_language_setting(s.language);

    emit_install_step(app, "registry", "Registering application...", 92);
    const auto registered = options.uninstaller
                                ? register_uninstall_entry(dir, release.version, options.uninstaller)
                                : register_uninstall_entry(dir, release.version);
    if (auto error = registered)
        record_install_problem(problems,
                               fmt::format("Failed to register in Installed apps: {}", error.text()));

    emit_install_step(app, "shortcuts", "Creating shortcuts...", 96);
    shortcut_step(s, problems);

    emit_install_step(app, "manifest", "Recording installed versions...", 98);
    if (auto error = save_installed_manifest(record))
        record_install_problem(problems, fmt::format("Failed to write installed manifest: {}", error.text()));

    mark_install_finished(dir);
    InstallProgress done;
    done.step = "complete";
    done.message = completion_message(installed.size(), problems.take(), log_file_path());
    done.percent = 100;
    done.complete = true;
    done.installed_components = installed;
    store_install_progress(state, done);
    emit_install_progress(app, done);
    // The install is complete whatever is left of the downloaded archives.
    (void)force_remove_dir(work_dir());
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

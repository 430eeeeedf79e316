/*
 * Uninstalls the suite, either with progress events for a window (run_uninstall) or with plain
 * lines on a console (run_silent_uninstall). Both find the install folder, stop its processes,
 * then remove shortcuts, install files, user data, temporary folders, modules and the registry
 * entry, and last schedule a script that deletes the running program. Two decisions steer this:
 * whether another install is registered, which keeps the shared data, and whether the install
 * folder was removed whole, which decides if the script may delete it recursively. The first must
 * be made before the install files go.
 */
#include "installer/uninstall/uninstall.hpp"

#include <fmt/format.h>

#include <future>
#include <thread>
#include <vector>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/registry.hpp"
#include "host/startup.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "installer/model/layout.hpp"
#include "installer/model/logging.hpp"
#include "installer/model/progress.hpp"
#include "installer/suite/install_records.hpp"
#include "installer/suite/processes.hpp"
#include "installer/suite/removal.hpp"
#include "installer/suite/self_delete.hpp"
#include "installer/suite/shortcuts.hpp"
#include "installer/uninstall/uninstall_parts.hpp"
#include "shell/task_pool.hpp"
#include "updater/data_dir.hpp"
#include "updater/paths.hpp"
#include "updater/uninstall_entries.hpp"

namespace installer {

namespace {

constexpr std::string_view kSoleDoneMessage = "Tovrane has been completely removed.";
constexpr std::string_view kSharedDoneMessage =
    "This Tovrane install was removed. Your settings and servers were kept because another Tovrane install "
    "still "
    "uses them.";

std::string text_of(std::string_view path) {
    return host::text::lossy_utf8(path);
}

// True when no other install of the suite is registered. A registry that
// cannot be read says nothing about other installs, so it counts as shared.
bool decide_sole_install(const std::optional<std::string>& install_dir) {
    const auto listing = updater::list_uninstall_entries_checked();
    if (listing.error) {
        host::log::warn(
            "[Uninstall] The registered installs cannot be read ({}); keeping user data and modules in case "
            "another "
            "install uses them",
            host::registry::status_text(*listing.error));
        return false;
    }
    // With no install folder there is no entry to count as our own, so a single registered install
    // already means shared.
    if (!install_dir)
        return listing.entries.empty();
    for (const auto& entry : listing.entries) {
        // Our own entry is skipped by its path. One entry for C:\A while uninstalling C:\B is
        // enough to keep the data; an empty list means sole.
        if (!updater::same_path(entry.install_location, *install_dir))
            return false;
    }
    return true;
}

// The data folder and the modules folder when this uninstall keeps them and
// they lie inside the install folder: removing the whole install folder would
// take them along.
std::vector<std::string> kept_inside(const std::string& install_dir, bool sole, bool keep_settings) {
    std::vector<std::string> out;
    // An empty result tells remove_install_files that it may delete the whole folder. A shared
    // uninstall gets past this even when the user did not ask to keep settings.
    if (sole && !keep_settings)
        return out;
    for (const std::string& kept : {updater::resolve_data_dir(), modules_dir_path()}) {
        if (path_within(kept, install_dir))
            out.push_back(kept);
    }
    return out;
}

// Removes every entry of `folder` except the kept paths and the folders that
// lead to them.
void remove_all_but(const std::string& folder, const std::vector<std::string>& kept) {
    std::vector<host::fs::DirEntry> entries;
    try {
        entries = host::fs::list_dir(folder);
    } catch (const std::exception&) {
        // A folder that cannot be listed is left as it is, since nothing shows whether kept data
        // lies in it.
        return;
    }
    for (const auto& entry : entries) {
        const std::string child = host::winpath::join(folder, entry.name);
        bool keep = false, leads_to_kept = false;
        for (const auto& k : kept) {
            if (path_within(child, k))
                keep = true;
            else if (path_within(k, child))
                leads_to_kept = true;
        }
        if (keep)
            continue;
        if (leads_to_kept && entry.type == host::fs::FileType::Directory) {
            remove_all_but(child, kept);
            continue;
        }
        if (entry.type == host::fs::FileType::Directory) {
            (void)force_remove_dir(child);
        } else {
            try {
                // Windows refuses to delete a read-only file, so the attribute goes first. If
                // either call throws, this file stays and the loop goes on with the next entry.
                host::fs::set_readonly(child, false);
                host::fs::remove_file(child);
            } catch (const std::exception&) {
            }
        }
    }
}

// The install folder, or what of it is not kept. True when the folder was
// removed whole (so the cleanup script may remove what is left of it).
bool remove_install_files(const std::string& install_dir, const std::vector<std::string>& kept,
                          bool log_outcome) {
    if (kept.empty()) {
        // Windows does not delete the file of a running program, so an error is expected when the
        // uninstaller itself runs from this folder. The result is true even then, which leaves the
        // rest to the cleanup script.
        const auto error = force_remove_dir(install_dir);
        if (log_outcome) {
            if (error)
                host::log::warn("[Uninstall] Partial removal of install dir: {}", error.text());
            else
                host::log::info("[Uninstall] Removed install dir: {}", text_of(install_dir));
        }
        return true;
    }
    for (const auto& k : kept)
        host::log::info("[Uninstall] Keeping {} inside the install folder", text_of(k));
    for (const auto& k : kept) {
        // Checked against all kept paths before anything is deleted, because here every file of
        // the install folder is also kept data.
        if (path_within(install_dir, k))
            return false;  // the install folder is itself kept data
    }
    // The kept paths do not replace the general guard: a folder it rejects is not even emptied in
    // part.
    if (guard_removal(install_dir))
        remove_all_but(install_dir, kept);
    // Must be false even after a successful walk: the cleanup script's recursive rmdir knows
    // nothing of kept paths and would delete them.
    return false;
}

// A folder is found by the programs' names in it, which anyone who may
// create a file there can plant; it is removed only when this user's own
// records say it is an install of ours. False, with one warning, otherwise.
bool removable_install(const std::string& install_dir) {
    // The record alone decides. Ownership is looked up afterwards only to choose which warning
    // explains the refusal, so a folder this user owns is still left alone when it has no record.
    if (is_install_of_ours(install_dir))
        return true;
    if (!owned_by_this_user(install_dir)) {
        host::log::warn("[Uninstall] Refusing to remove {}: it belongs to another account",
                        text_of(install_dir));
    } else {
        host::log::warn("[Uninstall] Not removing {}: no install of Tovrane is recorded for this folder",
                        text_of(install_dir));
    }
    return false;
}

// Returns what it kept.
std::vector<std::string> keep_settings_walk() {
    // Stays empty when the data folder is missing or cannot be listed; in both cases nothing is
    // removed, and log_what_was_kept reports that none were found.
    std::vector<std::string> kept_paths;
    const std::string data = updater::resolve_data_dir();
    if (!host::fs::exists(data))
        return kept_paths;
    std::vector<host::fs::DirEntry> entries;
    try {
        entries = host::fs::list_dir(data);
    } catch (const std::exception&) {
        return kept_paths;
    }
    for (const auto& entry : entries) {
        const std::string path = host::winpath::join(data, entry.name);
        const std::string name = text_of(entry.name);
        bool kept = false;
        // Only the top level of the data folder is compared, and the whole name must match
        // exactly, including case. A kept folder therefore stays with all its contents, and a name
        // not on the list is removed.
        for (std::string_view k : kKeptDataNames) kept |= name == k;
        if (kept) {
            host::log::info("[Uninstall] Keeping: {}", text_of(path));
            kept_paths.push_back(text_of(path));
        } else if (host::fs::is_dir(path)) {
            host::log::info("[Uninstall] Removing dir: {}", text_of(path));
            (void)force_remove_dir(path);
        } else {
            host::log::info("[Uninstall] Removing file: {}", text_of(path));
            try {
                host::fs::remove_file(path);
            } catch (const std::exception&) {
            }
        }
    }
    return kept_paths;
}

// The log's account of a keep-settings uninstall: the step names say
// "keeping", the completion says "completely removed", so the log says what
// actually stayed.
void log_what_was_kept(const std::vector<std::string>& kept) {
    if (const std::string modules = modules_dir_path(); host::fs::exists(modules))
        host::log::info("[Uninstall] Kept the modules folder: {}", text_of(modules));
    if (kept.empty()) {
        host::log::info("[Uninstall] Kept no settings files or servers: none were found in {}",
                        text_of(updater::resolve_data_dir()));
        return;
    }
    std::string list;
    for (const auto& path : kept) list += (list.empty() ? "" : ", ") + path;
    host::log::info("[Uninstall] Kept settings and servers: {}", list);
}

}  // namespace

std::string uninstall_progress_json(const UninstallProgress& p) {
    using shell::Json;
    // The object is put together by hand, so text must pass through to_json_text to have quotes
    // and backslashes escaped. An unset error is written as null, so the field is present either
    // way.
    std::string out = "{\"step\":" + shell::to_json_text(Json(p.step));
    out += ",\"message\":" + shell::to_json_text(Json(p.message));
    out += fmt::format(",\"percent\":{}", p.percent);
    write_complete_field(out, false, p.complete);
    out += ",\"error\":" + (p.error ? shell::to_json_text(Json(*p.error)) : std::string("null"));
    out += '}';
    return out;
}

bool emit_uninstall_progress(shell::AppHandle& app, const UninstallProgress& progress) {
    return app.emit("uninstall:progress", uninstall_progress_json(progress));
}

void emit_uninstall_step(shell::AppHandle& app, std::string_view step, std::string_view message,
                         std::int32_t percent) {
    // Progress is only a report. An exception let out here would reach the catch in run_uninstall
    // and skip all the removal steps still to come.
    try {
        (void)emit_uninstall_progress(
            app, UninstallProgress{std::string(step), std::string(message), percent, false, {}});
    } catch (const std::exception&) {
    }
}

// Only these four actions can be swapped by passing another UninstallEnv. The removal of files,
// shortcuts, data and registry entries is called directly, so it takes place whatever the
// environment holds.
UninstallEnv default_uninstall_env() {
    return UninstallEnv{
        [] { return resolve_install_dir(); },
        [](std::string_view dir) { stop_product_processes(dir); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        [](const std::optional<std::string>& dir) { schedule_self_delete(dir); },
    };
}

void run_uninstall(shell::AppHandle& app, bool keep_settings, const UninstallEnv& env) {
    try {
        emit_uninstall_step(app, "detect", "Detecting install location...", 5);
        const std::optional<std::string> install_dir = env.resolve_install_dir();
        if (install_dir)
            host::log::info("[Uninstall] Install location: {}", text_of(*install_dir));
        else
            host::log::warn("[Uninstall] Not running from an install folder; install files are left alone");
        // Read before any removal, because the answer also decides what kept_inside protects in
        // the install folder.
        const bool sole = decide_sole_install(install_dir);

        emit_uninstall_step(app, "stop", "Stopping tovrane processes...", 10);
        if (install_dir)
            env.stop_processes(*install_dir);
        // Gives the stopped processes a moment to end and let go of their files before these are
        // deleted.
        env.wait(std::chrono::milliseconds(500));

        emit_uninstall_step(app, "shortcuts", "Removing shortcuts...", 20);
        if (install_dir)
            remove_shortcuts(*install_dir);

        emit_uninstall_step(app, "files", "Removing installation files...", 35);
        // Whatever this uninstall keeps must not go with the install folder.
        bool removed_whole = true;
        // When the folder is already gone removed_whole stays true. That does no harm, as
        // schedule_self_delete checks again that the folder exists before it puts it in the
        // script. A refusal by removable_install makes it false without touching a file.
        if (install_dir && host::fs::exists(*install_dir)) {
            removed_whole =
                removable_install(*install_dir) &&
                remove_install_files(*install_dir, kept_inside(*install_dir, sole, keep_settings), true);
        }

        std::vector<std::string> kept;
        // Sharing is tested before the user's choice: with another install registered not even the
        // runtime environments are removed, whether or not settings were to be kept.
        if (!sole) {
            emit_uninstall_step(app, "data-shared",
                                "Keeping user data: another Tovrane install still uses it", 55);
        } else if (keep_settings) {
            emit_uninstall_step(app, "data-keep", "Removing runtime environments (keeping settings)...", 55);
            kept = keep_settings_walk();
        } else {
            emit_uninstall_step(app, "data", "Removing user data and runtime environments...", 55);
            remove_user_data();
        }

        emit_uninstall_step(app, "temp", "Cleaning temporary files...", 70);
        remove_temp_dirs();

        // The modules folder goes only when this is the sole install and settings are not kept,
        // the same condition under which kept_inside protects nothing.
        if (!sole || keep_settings) {
            emit_uninstall_step(app, "modules-keep", "Keeping module settings...", 80);
        } else {
            emit_uninstall_step(app, "modules", "Cleaning modules directory...", 80);
            remove_modules_dir();
        }

        if (sole && keep_settings)
            log_what_was_kept(kept);

        emit_uninstall_step(app, "registry", "Removing registry entries...", 90);
        if (install_dir) {
            if (auto error = remove_uninstall_entry(*install_dir))
                host::log::warn("Failed to remove registry entry: {}", error.text());
        }

        emit_uninstall_step(app, "self-delete", "Scheduling self-deletion...", 95);
        // Passing no folder does not cancel the script. It still deletes the running exe, and
        // tries a plain rmdir on the exe's folder, which succeeds only if that is empty.
        env.schedule_self_delete(removed_whole ? install_dir : std::nullopt);

        // emit_uninstall_progress lets exceptions through, unlike emit_uninstall_step, so it needs
        // its own catch: by now the work is done, and a failed event must not be logged as a
        // failed uninstall.
        try {
            (void)emit_uninstall_progress(
                app,
                UninstallProgress{
                    "complete", std::string(sole ? kSoleDoneMessage : kSharedDoneMessage), 100, true, {}});
        } catch (const std::exception&) {
        }
        host::log::info("[Uninstall] Complete");
    } catch (const std::exception& e) {
        host::log::error("[Uninstall] Uninstall failed: {}", e.what());
    }
}

void run_silent_uninstall(std::FILE* out, const UninstallEnv& env) {
    // A string_view need not end in a null, hence the explicit length. The flush shows each line
    // before the slow step it announces begins.
    const auto say = [out](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
    };
    try {
        say("Tovrane Uninstaller (silent mode)\n");
        const std::optional<std::string> install_dir = env.resolve_install_dir();

        say("  Stopping processes...\n");
        if (install_dir)
            env.stop_processes(*install_dir);
        env.wait(std::chrono::milliseconds(500));

        say("  Removing shortcuts...\n");
        if (install_dir)
            remove_shortcuts(*install_dir);

        // The registered installs decide what is kept inside the install
        // folder, so they are read before it is removed.
        const bool sole = decide_sole_install(install_dir);
        bool removed_whole = true;
        // There is no way to ask for settings to be kept in silent mode, so kept_inside gets false
        // and returns paths only when another install is registered.
        if (install_dir && removable_install(*install_dir)) {
            say(fmt::format("  Removing install directory: {}\n", text_of(*install_dir)));
            removed_whole = remove_install_files(*install_dir, kept_inside(*install_dir, sole, false), false);
        } else if (install_dir) {
            say(fmt::format("  Keeping install directory: {} (no install of Tovrane is recorded for it)\n",
                            text_of(*install_dir)));
            // Without this the script would be handed the very folder that was just refused.
            removed_whole = false;
        }

        if (sole) {
            say("  Removing user data and runtime environments...\n");
            remove_user_data();
        } else {
            say("  Keeping user data: another Tovrane install still uses it\n");
        }

        say("  Cleaning temp files...\n");
        remove_temp_dirs();

        if (sole) {
            say("  Cleaning modules...\n");
            remove_modules_dir();
        }

        say("  Removing registry entries...\n");
        if (install_dir)
            (void)remove_uninstall_entry(*install_dir);

        say("  Scheduling self-deletion...\n");
        env.schedule_self_delete(removed_whole ? install_dir : std::nullopt);

        say(sole ? "[OK] Tovrane has been completely removed.\n"
                 : "[OK] This install was removed; settings and servers were kept for the other install.\n");
    } catch (const std::exception& e) {
        host::log::error("[Uninstall] Uninstall failed: {}", e.what());
    }
}

int run_console_uninstall() {
    // Comes first so that messages from logging or from a failed pool have a console to go to.
    host::startup::attach_or_open_console();
    if (const auto exit_code = init_logging())
        return *exit_code;
    std::unique_ptr<shell::TaskPool> runtime;
    try {
        runtime = std::make_unique<shell::TaskPool>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Tovrane installer: failed to build the task runtime: %s\n", e.what());
        return 101;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // The task borrows the promise by reference, so this function must not return before the task
    // is through with it. run_silent_uninstall catches standard exceptions itself, so set_value is
    // reached after a failed uninstall too and the wait below ends.
    runtime->spawn([&done] {
        run_silent_uninstall(stderr);
        done.set_value();
    });
    finished.wait();
    // Destroys the pool while the promise still exists. Left to the end of the scope, the promise,
    // declared later, would be destroyed first, possibly while the task is still returning from
    // set_value.
    runtime.reset();
    return 0;
}

}  // namespace installer

#include "installer/suite/self_delete.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "installer/model/folder_name.hpp"
#include "installer/suite/removal.hpp"

namespace installer {

std::string cleanup_script_name(std::uint32_t pid) {
    return fmt::format("tovrane-cleanup-{}.cmd", pid);
}

std::string cleanup_script_text(std::uint32_t pid, bool with_install_dir, bool with_exe_dir) {
    const std::string install_line =
        with_install_dir ? fmt::format("if exist \"%{0}%\" rmdir /s /q \"%{0}%\"", kCleanupInstallDirVar)
                         : "";
    const std::string exe_dir_line =
        with_exe_dir ? fmt::format("rmdir \"%{}%\" 2>nul", kCleanupExeDirVar) : "";
    const std::string lines[] = {
        "@echo off",
        ":wait",
        fmt::format("tasklist /FI \"PID eq {0}\" /FI \"IMAGENAME eq %{1}%\" 2>nul | find \"{0}\" >nul", pid,
                    kCleanupExeNameVar),
        "if not errorlevel 1 (",
        "timeout /t 1 /nobreak >nul",
        "goto wait",
        ")",
        fmt::format("del /f /q \"%{}%\"", kCleanupExeVar),
        install_line,
        exe_dir_line,
        fmt::format("del /f /q \"%{}%\"", kCleanupScriptVar),
    };
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

void schedule_self_delete(const std::optional<std::string>& install_dir) {
    std::string exe;
    try {
        exe = host::fs::current_exe();
    } catch (const std::exception& e) {
        host::log::warn("[Uninstall] Cannot determine own exe path: {}", e.what());
        return;
    }
    const std::uint32_t pid = host::process::current_process_id();
    std::string script;
    try {
        script = host::winpath::join(host::fs::temp_dir(), cleanup_script_name(pid));
    } catch (const std::exception& e) {
        host::log::warn("[Uninstall] Failed to create cleanup script: {}", e.what());
        return;
    }
    // cmd expands the paths from the environment and reads the line again, so
    // a quote in one would end its quoted value and start a command of its
    // own: such a path (which no Windows folder has) never reaches the script.
    for (const std::string* path : {&exe, &script}) {
        if (auto refusal = forbidden_character_refusal(*path)) {
            host::log::warn("[Uninstall] Failed to create cleanup script: {}: {}",
                            host::text::lossy_utf8(*path), refusal.text());
            return;
        }
    }
    // The script's recursive removal passes the same guard as every other.
    bool with_install_dir = install_dir && guard_removal(*install_dir);
    if (with_install_dir) {
        if (auto refusal = forbidden_character_refusal(*install_dir)) {
            host::log::warn("[Uninstall] Refusing to remove {}: {}", host::text::lossy_utf8(*install_dir),
                            refusal.text());
            with_install_dir = false;
        }
    }
    auto exe_dir = host::winpath::parent(exe);
    const std::string exe_name = host::winpath::file_name(exe).value_or(exe);

    std::optional<host::fs::File> file;
    try {
        file.emplace(script, host::fs::File::Mode::Write);
    } catch (const std::exception& e) {
        host::log::warn("[Uninstall] Failed to create cleanup script: {}", e.what());
        return;
    }
    try {
        file->write_all(cleanup_script_text(pid, with_install_dir, exe_dir.has_value()));
        file->close();
    } catch (const std::exception& e) {
        host::log::warn("[Uninstall] Failed to write cleanup script: {}", e.what());
        return;
    }

    host::process::Command cmd;
    cmd.program = "cmd";
    // /D: no AutoRun commands; /V:OFF: no "!" expansion; /S /C ""<script>"":
    // cmd strips the outer quotes and runs the quoted script path as it is.
    // cmd reads that part of its command line itself, so it goes there
    // verbatim: quoted by the argument rules it would read as \"\"<script>\"\".
    cmd.args = {"/D", "/S", "/V:OFF", "/C", host::process::Arg::verbatim_text("\"\"" + script + "\"\"")};
    cmd.extra_env = {
        {std::string(kCleanupExeVar), host::text::lossy_utf8(exe)},
        {std::string(kCleanupExeNameVar), host::text::lossy_utf8(exe_name)},
        {std::string(kCleanupInstallDirVar), with_install_dir ? host::text::lossy_utf8(*install_dir) : ""},
        {std::string(kCleanupExeDirVar), exe_dir ? host::text::lossy_utf8(*exe_dir) : ""},
        {std::string(kCleanupScriptVar), host::text::lossy_utf8(script)}};
    cmd.no_window = true;
    try {
        host::process::spawn_detached(cmd);
    } catch (const std::exception& e) {
        host::log::warn("[Uninstall] Failed to spawn cleanup script: {}", e.what());
        // A script nobody runs would only make later installs wait for it.
        (void)host::fs::remove_if_present(script);
        return;
    }
    host::log::info("[Uninstall] Cleanup script spawned: {}", host::text::lossy_utf8(script));
}

bool is_cleanup_script_name(std::string_view name) {
    constexpr std::string_view prefix = "tovrane-cleanup-";
    constexpr std::string_view suffix = ".cmd";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool cleanup_pending() {
    try {
        for (const auto& entry : host::fs::list_dir(host::fs::temp_dir()))
            if (entry.type == host::fs::FileType::File && is_cleanup_script_name(entry.name))
                return true;
    } catch (const host::OsError&) {
        // No temporary folder to look in holds no script either.
    }
    return false;
}

bool wait_for_pending_cleanup(std::chrono::milliseconds ceiling) {
    if (!cleanup_pending())
        return true;
    host::log::info("[Install] Waiting for the cleanup of an earlier uninstall to finish");
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    while (cleanup_pending()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            host::log::warn("[Install] A cleanup script is still in the temporary folder; going on");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace installer

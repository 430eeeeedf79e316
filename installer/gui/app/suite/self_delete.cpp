#include "installer/suite/self_delete.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>
#include <vector>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "installer/model/folder_name.hpp"
#include "installer/suite/processes.hpp"
#include "installer/suite/removal.hpp"

namespace installer {

namespace {

// Wine's cmd expands a "%" inside a variable's value again (and drops a lone
// one), so such a path would name another file or folder there.
Failure expansion_refusal(std::string_view path) {
    if (path.find('%') != std::string_view::npos)
        return "the path holds %, which cmd may read as a variable";
    return std::nullopt;
}

// What keeps a path out of the script, or nothing.
Failure script_path_refusal(std::string_view path) {
    if (auto refusal = forbidden_character_refusal(path))
        return refusal;
    return expansion_refusal(path);
}

// A folder of depth beyond this is not judged, so not removed recursively.
constexpr int kMaxJudgedDepth = 256;

bool only_plain_below(const std::string& folder, int depth) {
    if (depth > kMaxJudgedDepth)
        return false;
    std::vector<host::fs::DirEntry> entries;
    try {
        entries = host::fs::list_dir(folder);
    } catch (const std::exception&) {
        return false;
    }
    for (const auto& entry : entries) {
        if (entry.type == host::fs::FileType::File)
            continue;
        if (entry.type != host::fs::FileType::Directory ||
            !only_plain_below(host::winpath::join(folder, entry.name), depth + 1))
            return false;
    }
    return true;
}

}  // namespace

std::string cleanup_script_name(std::uint32_t pid) {
    return fmt::format("tovrane-cleanup-{}.cmd", pid);
}

std::string cleanup_record_name(std::uint32_t pid) {
    return fmt::format("tovrane-cleanup-{}.txt", pid);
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
        fmt::format("del /f /q \"%{}%\" \"%{}%\"", kCleanupRecordVar, kCleanupScriptVar),
    };
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

std::string cleanup_record_text(const CleanupRecord& record) {
    return record.exe + "\n" + record.tree.value_or("") + "\n";
}

std::optional<CleanupRecord> parse_cleanup_record(std::string_view text) {
    const auto first = text.find('\n');
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = text.find('\n', first + 1);
    if (second == std::string_view::npos || second + 1 != text.size())
        return std::nullopt;
    CleanupRecord record{std::string(text.substr(0, first)), std::nullopt};
    if (host::winpath::folder_path_fault(record.exe))
        return std::nullopt;
    if (second > first + 1)
        record.tree = std::string(text.substr(first + 1, second - first - 1));
    return record;
}

bool cleanup_touches(const CleanupRecord& record, std::string_view install_dir) {
    if (const auto exe_dir = host::winpath::parent(record.exe); exe_dir && path_within(*exe_dir, install_dir))
        return true;
    return record.tree && (path_within(install_dir, *record.tree) || path_within(*record.tree, install_dir));
}

bool holds_only_plain_entries(std::string_view folder) {
    if (host::fs::type_of(folder, false) != host::fs::FileType::Directory)
        return false;
    return only_plain_below(std::string(folder), 0);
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
    std::string script, record_file;
    try {
        const std::string temp = host::fs::temp_dir();
        script = host::winpath::join(temp, cleanup_script_name(pid));
        record_file = host::winpath::join(temp, cleanup_record_name(pid));
    } catch (const std::exception& e) {
        host::log::warn("[Uninstall] Failed to create cleanup script: {}", e.what());
        return;
    }
    // cmd expands the paths from the environment and reads the line again, so
    // a quote in one would end its quoted value and start a command of its
    // own, and Wine's cmd expands a "%" in it: such a path never reaches the
    // script.
    for (const std::string* path : {&exe, &script}) {
        if (auto refusal = script_path_refusal(*path)) {
            host::log::warn("[Uninstall] Failed to create cleanup script: {}: {}",
                            host::text::lossy_utf8(*path), refusal.text());
            return;
        }
    }
    // Every folder the script removes passes the same guard as every other
    // removal. The recursive one also must hold nothing the uninstall's own
    // removal refused or could not judge: Wine's rmdir /s follows a link.
    std::optional<std::string> tree;
    if (install_dir && host::fs::exists(*install_dir) && guard_removal(*install_dir)) {
        if (auto refusal = script_path_refusal(*install_dir)) {
            host::log::warn("[Uninstall] Refusing to remove {}: {}", host::text::lossy_utf8(*install_dir),
                            refusal.text());
        } else if (!holds_only_plain_entries(*install_dir)) {
            host::log::warn(
                "[Uninstall] Refusing to remove {}: it still holds a link or a folder the "
                "uninstall could not list",
                host::text::lossy_utf8(*install_dir));
        } else {
            tree = *install_dir;
        }
    }
    auto exe_dir = host::winpath::parent(exe);
    if (exe_dir && !guard_removal(*exe_dir))
        exe_dir.reset();
    if (exe_dir) {
        if (auto refusal = expansion_refusal(*exe_dir)) {
            host::log::warn("[Uninstall] Refusing to remove {}: {}", host::text::lossy_utf8(*exe_dir),
                            refusal.text());
            exe_dir.reset();
        }
    }
    const std::string exe_name = host::winpath::file_name(exe).value_or(exe);

    // The record first: a script whose record is missing holds up every
    // install for a while, one with a record only those it concerns.
    try {
        host::fs::File file(record_file, host::fs::File::Mode::Write);
        file.write_all(cleanup_record_text({exe, tree}));
        file.close();
    } catch (const std::exception& e) {
        host::log::warn("[Uninstall] Failed to create cleanup script: {}", e.what());
        (void)host::fs::remove_if_present(record_file);
        return;
    }
    std::optional<host::fs::File> file;
    try {
        file.emplace(script, host::fs::File::Mode::Write);
    } catch (const std::exception& e) {
        host::log::warn("[Uninstall] Failed to create cleanup script: {}", e.what());
        (void)host::fs::remove_if_present(record_file);
        return;
    }
    try {
        file->write_all(cleanup_script_text(pid, tree.has_value(), exe_dir.has_value()));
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
    cmd.extra_env = {{std::string(kCleanupExeVar), host::text::lossy_utf8(exe)},
                     {std::string(kCleanupExeNameVar), host::text::lossy_utf8(exe_name)},
                     {std::string(kCleanupInstallDirVar), tree ? host::text::lossy_utf8(*tree) : ""},
                     {std::string(kCleanupExeDirVar), exe_dir ? host::text::lossy_utf8(*exe_dir) : ""},
                     {std::string(kCleanupRecordVar), host::text::lossy_utf8(record_file)},
                     {std::string(kCleanupScriptVar), host::text::lossy_utf8(script)}};
    cmd.no_window = true;
    try {
        host::process::spawn_detached(cmd);
    } catch (const std::exception& e) {
        host::log::warn("[Uninstall] Failed to spawn cleanup script: {}", e.what());
        // A script nobody runs would only make later installs wait for it.
        (void)host::fs::remove_if_present(script);
        (void)host::fs::remove_if_present(record_file);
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

namespace {

// The process ids in the names of the scripts left in `temp`.
std::vector<std::uint32_t> pending_script_ids(const std::string& temp) {
    std::vector<std::uint32_t> ids;
    try {
        for (const auto& entry : host::fs::list_dir(temp)) {
            if (entry.type != host::fs::FileType::File || !is_cleanup_script_name(entry.name))
                continue;
            std::uint32_t id = 0;
            const std::string_view digits = std::string_view(entry.name).substr(16, entry.name.size() - 20);
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
            if (error == std::errc() && end == digits.data() + digits.size())
                ids.push_back(id);
        }
    } catch (const host::OsError&) {
        // No temporary folder to look in holds no script either.
    }
    return ids;
}

// The record beside a script; nothing when it is missing, a link, too long
// or not a record.
std::optional<CleanupRecord> read_cleanup_record(const std::string& path) {
    constexpr std::size_t kLimit = 64 * 1024;
    std::string text;
    try {
        host::fs::File file(path, host::fs::File::Mode::ReadNoLink);
        for (std::string chunk; !(chunk = file.read_some(kLimit + 1 - text.size())).empty();) {
            text += chunk;
            if (text.size() > kLimit)
                return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return parse_cleanup_record(text);
}

bool any_left(const std::string& temp, const std::vector<std::uint32_t>& ids) {
    return std::any_of(ids.begin(), ids.end(), [&](std::uint32_t id) {
        return host::fs::exists(host::winpath::join(temp, cleanup_script_name(id)));
    });
}

}  // namespace

Failure wait_for_pending_cleanup(std::string_view install_dir, std::chrono::milliseconds ceiling) {
    // A path that names no folder to install into is the preparation's to refuse.
    if (host::winpath::folder_path_fault(install_dir))
        return std::nullopt;
    std::string temp;
    try {
        temp = host::fs::temp_dir();
    } catch (const std::exception&) {
        return std::nullopt;  // no temporary folder holds no script
    }
    std::vector<std::uint32_t> concerned;
    for (const std::uint32_t id : pending_script_ids(temp)) {
        const auto record = read_cleanup_record(host::winpath::join(temp, cleanup_record_name(id)));
        if (record && !cleanup_touches(*record, install_dir))
            continue;
        // Its uninstaller still runs (a window left open): the script wakes
        // when it ends, whenever that is, and would take this install along.
        if (record) {
            const std::string name = host::winpath::file_name(record->exe).value_or(record->exe);
            if (process_runs(id, name) != false) {
                const std::string text = fmt::format(
                    "An uninstall that has not ended yet will remove {} when it ends: close the "
                    "uninstall window first, then install again",
                    host::text::lossy_utf8(install_dir));
                host::log::warn("[Install] {}", text);
                return text;
            }
        }
        concerned.push_back(id);
    }
    if (concerned.empty())
        return std::nullopt;
    host::log::info("[Install] Waiting for the cleanup of an earlier uninstall to finish");
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    while (any_left(temp, concerned)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            host::log::warn("[Install] A cleanup script is still in the temporary folder; going on");
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

}  // namespace installer

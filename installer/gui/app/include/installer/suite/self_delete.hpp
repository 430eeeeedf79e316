#pragma once
// Self-deletion: a running executable cannot delete its own file, so the
// uninstall leaves a small batch script in the temporary folder and starts it
// detached through `cmd`. The script waits until this process has ended, then
// deletes the executable, removes what the uninstall left of the install
// folder, removes the executable's folder when it is empty, and deletes its
// record and itself.
//
// The paths never appear in the script text: `cmd` reads a batch file in the
// console's code page and expands "%" in it, which would garble a Korean or
// Japanese user name and turn a folder named "%TEMP%" into another folder. They
// travel in environment variables set for the `cmd` child. Windows' cmd
// expands such a value once and takes it literally, but Wine's reads the value
// again and expands every "%" in it ("C:\%HOMEPATH%\Documents" names the
// user's Documents, "C:\a%b" names "C:\ab"): a path holding "%" is never
// given to the script.
//
// Wine's `rmdir /s` and `del` go through links, so the recursive removal is
// written only for a folder in which the uninstall left nothing but real
// folders and regular files.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "installer/model/failure.hpp"

namespace installer {

// The variables the script reads.
inline constexpr std::string_view kCleanupExeVar = "TOVRANE_CLEANUP_EXE";
inline constexpr std::string_view kCleanupExeNameVar = "TOVRANE_CLEANUP_EXE_NAME";
inline constexpr std::string_view kCleanupInstallDirVar = "TOVRANE_CLEANUP_INSTALL_DIR";
inline constexpr std::string_view kCleanupExeDirVar = "TOVRANE_CLEANUP_EXE_DIR";
inline constexpr std::string_view kCleanupScriptVar = "TOVRANE_CLEANUP_SCRIPT";
inline constexpr std::string_view kCleanupRecordVar = "TOVRANE_CLEANUP_RECORD";

// "tovrane-cleanup-<pid>.cmd": one script per process, so two uninstalls
// never write the same file.
std::string cleanup_script_name(std::uint32_t pid);

// "tovrane-cleanup-<pid>.txt", beside the script: what the script will
// change, so that an install can tell whether a pending script concerns its
// folder. The script deletes it just before itself.
std::string cleanup_record_name(std::uint32_t pid);

// The eleven lines, each ending in CR LF, pure ASCII. The install-folder line
// is empty without an install folder to remove recursively, the
// executable-folder line without a folder to remove when empty. The last line
// deletes the record and then the script. The wait loop looks for this
// process by its id and its image name: an id is given to another process
// soon after its owner ended (under Wine often within seconds), and a loop on
// the id alone could then wait for that process instead, for as long as it
// runs.
std::string cleanup_script_text(std::uint32_t pid, bool with_install_dir, bool with_exe_dir);

// What a pending script will change: the uninstaller's executable (deleted,
// and its folder removed when empty) and the folder it removes recursively.
struct CleanupRecord {
    std::string exe;
    std::optional<std::string> tree;
    bool operator==(const CleanupRecord&) const = default;
};
// The record as UTF-8 lines: the executable, then the folder or an empty line.
std::string cleanup_record_text(const CleanupRecord& record);
// Nothing unless the text is two such lines with an absolute executable path.
std::optional<CleanupRecord> parse_cleanup_record(std::string_view text);
// True when the script of `record` would delete or remove something in the
// folder `install_dir` or the folder itself: the executable lies in it, or
// the recursive removal takes it or a folder in it.
bool cleanup_touches(const CleanupRecord& record, std::string_view install_dir);

// Whether the uninstall left only real folders and regular files in `folder`
// (no link, junction or other entry at any depth, every folder listed): only
// then may the script remove it recursively. False for a folder that is not
// there or is itself a link.
bool holds_only_plain_entries(std::string_view folder);

// Writes the record and the script for this process and starts the script
// detached as `cmd /D /S /V:OFF /C ""<script>""`. The install folder gets the
// recursive line only when the removal guard allows it, its path holds
// no "%" and it holds only plain entries (holds_only_plain_entries); the
// executable's folder gets its line only when the guard allows it and its
// path holds no "%". A left-out line is logged ("[Uninstall] Refusing to
// remove {}: {}"); an executable or script path with a character Windows
// forbids or a "%" writes no script. Failures are logged, never reported.
void schedule_self_delete(const std::optional<std::string>& install_dir);

// Whether `name` is a cleanup script's: "tovrane-cleanup-" and decimal digits,
// then ".cmd".
bool is_cleanup_script_name(std::string_view name);
// Whether a cleanup script is left in the temporary folder: one waits or
// runs, since it deletes itself last (or one could not be started).
bool cleanup_pending();
// Before an install touches `install_dir`: the scripts left in the temporary
// folder whose record says they change that folder (cleanup_touches), and the
// scripts without a readable record, which may change any folder. None: no
// wait. One whose uninstaller still runs (its id with its image name in the
// process table, or a table that cannot be read) refuses the install: the
// script would remove the new install once that uninstaller's window is
// closed. Otherwise waits, at most `ceiling`, until they are gone ("[Install]
// Waiting for the cleanup of an earlier uninstall to finish"); one still there
// at the ceiling is logged and the install goes on (a script whose `cmd` never
// ran stays for good). Scripts of other folders never delay it.
Failure wait_for_pending_cleanup(std::string_view install_dir, std::chrono::milliseconds ceiling);

}  // namespace installer

#pragma once
// Self-deletion: a running executable cannot delete its own file, so the
// uninstall leaves a small batch script in the temporary folder and starts it
// detached through `cmd`. The script waits until this process has ended, then
// deletes the executable, removes the install folder, removes the
// executable's folder when it is empty, and deletes itself.
//
// The paths never appear in the script text: `cmd` reads a batch file in the
// console's code page and expands "%" in it, which would garble a Korean or
// Japanese user name and turn a folder named "%TEMP%" into another folder. They
// travel in environment variables set for the `cmd` child, whose values cmd
// expands once and takes literally.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The variables the script reads.
inline constexpr std::string_view kCleanupExeVar = "TOVRANE_CLEANUP_EXE";
inline constexpr std::string_view kCleanupExeNameVar = "TOVRANE_CLEANUP_EXE_NAME";
inline constexpr std::string_view kCleanupInstallDirVar = "TOVRANE_CLEANUP_INSTALL_DIR";
inline constexpr std::string_view kCleanupExeDirVar = "TOVRANE_CLEANUP_EXE_DIR";
inline constexpr std::string_view kCleanupScriptVar = "TOVRANE_CLEANUP_SCRIPT";

// "tovrane-cleanup-<pid>.cmd": one script per process, so two uninstalls
// never write the same file.
std::string cleanup_script_name(std::uint32_t pid);

// The eleven lines, each ending in CR LF, pure ASCII. The install-folder line
// is empty without an install folder, the executable-folder line without a
// folder. The wait loop looks for this process by its id and its image name:
// an id is given to another process soon after its owner ended (under Wine
// often within seconds), and a loop on the id alone could then wait for
// that process instead, for as long as it runs.
std::string cleanup_script_text(std::uint32_t pid, bool with_install_dir, bool with_exe_dir);

// Writes the script for this process and starts it detached as
// `cmd /D /S /V:OFF /C ""<script>""`. An install folder the removal guard
// refuses gets no recursive removal line. Failures are logged, never reported.
void schedule_self_delete(const std::optional<std::string>& install_dir);

// Whether `name` is a cleanup script's: "tovrane-cleanup-" and decimal digits,
// then ".cmd".
bool is_cleanup_script_name(std::string_view name);
// Whether a cleanup script is left in the temporary folder: one waits or
// runs, since it deletes itself last (or one could not be started).
bool cleanup_pending();
// Waits, at most `ceiling`, until no cleanup script is left. An install into
// the folder an uninstall has just emptied would otherwise lose its files to
// that uninstall's script when it wakes. False when one is still there at the
// ceiling (a script whose `cmd` never ran stays for good; the install then
// goes on), logged.
bool wait_for_pending_cleanup(std::chrono::milliseconds ceiling);

}  // namespace installer

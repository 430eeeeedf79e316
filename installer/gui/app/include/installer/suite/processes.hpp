#pragma once
// Finding the suite's processes that run from one install folder and ending
// them. Processes are listed through PowerShell's Win32_Process queries and
// ended through taskkill, both without a window. Everything here is best
// effort: nothing reports a failure to the caller; failures are logged or
// ignored, and every call blocks until its child processes have ended.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// One process of an install: its id and its image name with one trailing
// lower-case ".exe" removed, in the case the listing gave.
struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string name;
    bool operator==(const ProcessEntry&) const = default;
};

// One row of the full process table, reduced to what the walk through the
// GUI's unpacked processes needs.
struct ProcessLink {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    bool is_unpacked_gui = false;
    bool operator==(const ProcessLink&) const = default;
};

// The suite's image names without ".exe"; core and runner are ended with
// their process trees.
inline constexpr std::string_view kProductProcessNames[] = {
    "tovrane-core", "tovrane-runner", "tovrane-cli", "tovrane-gui", "Tovrane", "tovrane-updater",
};
inline constexpr std::string_view kCoreProcessName = "tovrane-core";
inline constexpr std::string_view kCliProcessName = "tovrane-cli";
inline constexpr std::string_view kGuiProcessName = "tovrane-gui";

// A process id as the listings print it: an optional single "+", then only
// the digits 0-9 (at least one, leading zeros allowed), no overflow of 32 bits.
std::optional<std::uint32_t> parse_process_id(std::string_view text) noexcept;

// The comparison form of a path: "\" becomes "/", trailing "/" are removed,
// then full Unicode lower-casing. "C:\Program Files\Tovrane\" gives
// "c:/program files/tovrane"; "C:\" gives "c:".
std::string normalize_process_path(std::string_view path);

// The PowerShell command text that lists the processes named `names` (bare
// names, ".exe" added). Names that could leave their quotes (anything but
// ASCII letters, digits, "-", "_" and ".") are left out of the filter.
std::string process_list_command_text(std::span<const std::string_view> names);

// pid|name|path lines of the running processes whose image name is one of
// `names` plus ".exe"; empty when nothing was found or PowerShell could not
// be started (then "[Uninstall] Cannot list processes: {}" is logged).
std::string list_processes_by_name(std::span<const std::string_view> names);

// The listing's processes whose name (one ".exe" removed) equals one of
// `names` ignoring ASCII case and whose path lies strictly inside `folder`,
// in listing order. An empty folder selects nothing.
std::vector<ProcessEntry> select_install_processes(std::string_view listing, std::string_view folder,
                                                   std::span<const std::string_view> names);

// Whether the process table (every process, pid|ppid|name|path) shows the
// process `pid` with the image name `image_name` (ASCII case ignored, ".exe"
// included): an id alone may have passed to another program. Nothing when the
// table cannot be read or is empty.
std::optional<bool> process_runs(std::uint32_t pid, std::string_view image_name);

// Runs `taskkill /PID <pid> [/T] /F` and waits for it; the outcome is ignored.
// The installer's own process is never ended.
void kill_process(std::uint32_t pid, bool tree);

// True when the process is a GUI executable (tovrane-gui or Tovrane, one
// ".exe" removed, ASCII case ignored) running from strictly inside one of
// the (normalised) roots.
bool is_unpacked_gui(std::string_view name, std::string_view path, std::span<const std::string> roots);

// The rows of a pid|ppid|name|path table; `roots` are normalised folders.
std::vector<ProcessLink> parse_process_table(std::string_view table, std::span<const std::string> roots);

// The pids of the entries named tovrane-gui (ASCII case ignored), in order.
std::vector<std::uint32_t> gui_pids(std::span<const ProcessEntry> entries);

// The unpacked GUI processes that descend from `seeds` through unpacked GUI
// processes only, in the order found; never a seed, never `own_pid`, each once.
std::vector<std::uint32_t> unpacked_gui_descendants(std::span<const std::uint32_t> seeds,
                                                    std::span<const ProcessLink> table,
                                                    std::uint32_t own_pid);

// Ends the suite's processes running from `folder` (core and runner with
// their trees) and the unpacked GUI processes descending from its GUI, with
// a "[Uninstall] Stopping ..." line for each. The installer's own process is
// skipped.
void stop_product_processes(std::string_view folder);

}  // namespace installer

/*
 * Lists processes through PowerShell, picks out those that belong to an install folder and ends
 * them with taskkill. Scripts print one process per line with fields split by bars; the parsers
 * turn these into entries or parent links and drop lines that do not fit. stop_product_processes
 * ties this together for the uninstall: it selects by name and path, follows GUI processes down to
 * their unpacked children, and only then starts killing. Failures to list or kill do not throw out
 * of these steps; they are logged, returned as an empty result or ignored.
 */
#include "installer/suite/processes.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/powershell.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "process_text.hpp"
#include "product_scripts/process_list.hpp"

namespace installer {
namespace {

// Executable paths are compared as Windows resolves them, the same way the
// removal guard compares folders.
constexpr auto kResolved = host::winpath::Spelling::Resolved;

// Folds only A to Z, independent of the locale; other bytes must match exactly. The size test has
// to come first, because std::equal would otherwise read past the end of a shorter b.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_one_of(std::string_view name, std::span<const std::string_view> names) noexcept {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return ascii_iequals(name, n); });
}

// Image names go into the query between single quotes inside a double-quoted
// PowerShell string; only plain names are placed there.
bool is_plain_name(std::string_view name) noexcept {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

// Fills only the first "{}" and does not look at the result again: "a{}b{}" with "x" gives
// "axb{}". Braces further on in a script therefore stay as they are.
std::string replace_first_hole(std::string_view templ, std::string_view value) {
    std::string out(templ);
    if (const auto at = out.find("{}"); at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

// Runs one listing script; the standard output as lossy UTF-8, or nothing
// when PowerShell cannot be started.
std::optional<std::string> run_listing(std::string script, std::string* error) {
    try {
        // Only the standard output is used; the exit code is not looked at, so a script that fails
        // midway still hands back what it printed.
        const auto output = host::process::run(host::powershell::command(std::move(script)));
        return host::text::lossy_utf8(output.out);
    } catch (const std::exception& e) {
        *error = e.what();
        return std::nullopt;
    }
}

}  // namespace

// Accepts digits with at most one leading '+', and expects the caller to have trimmed the text.
// "+" alone, "-5" and "12a" give nothing.
std::optional<std::uint32_t> parse_process_id(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit sum from wrapping however long the text is.
        // "4294967295" passes, "4294967296" does not.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Gives one form for the search roots: "C:\Apps\Tool\" becomes "c:/apps/tool".
std::string normalize_process_path(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    while (!out.empty() && out.back() == '/') out.pop_back();
    return host::text::to_lower(out);
}

// Names that are not plain are left out, and the join text goes only between filters that were
// added, so a skipped first name leaves no stray joint.
std::string process_list_command_text(std::span<const std::string_view> names) {
    std::string filter;
    for (const auto name : names) {
        if (!is_plain_name(name))
            continue;
        if (!filter.empty())
            filter += product_scripts::kProcessNameJoin;
        filter += replace_first_hole(product_scripts::kProcessNameFilter, name);
    }
    return replace_first_hole(product_scripts::kProcessListScript, filter);
}

std::string list_processes_by_name(std::span<const std::string_view> names) {
    // Without one plain name the filter would be empty, so no script is run.
    if (std::none_of(names.begin(), names.end(), is_plain_name))
        return {};
    std::string error;
    if (auto listing = run_listing(process_list_command_text(names), &error))
        return std::move(*listing);
    host::log::warn("[Uninstall] Cannot list processes: {}", error);
    // Callers get the same empty text for a failed listing as for no matching process; only the
    // log tells them apart.
    return {};
}

std::vector<ProcessEntry> select_install_processes(std::string_view listing, std::string_view folder,
                                                   std::span<const std::string_view> names) {
    std::vector<ProcessEntry> entries;
    const auto root = host::winpath::comparison_key(host::text::lossy_utf8(folder), kResolved);
    // A folder without a comparison key selects nothing, so an empty folder name cannot match
    // processes elsewhere.
    if (root.empty())
        return entries;
    for_each_listing_line(listing, [&](std::string_view line) {
        const auto fields = split_fields(line, 3);
        // The path is the third field, and without it a process cannot be tied to the folder.
        if (fields.size() < 3)
            return;
        const auto pid = parse_process_id(host::text::trim(fields[0]));
        if (!pid)
            return;
        const std::string name = strip_one_exe(host::text::trim(fields[1]));
        if (!host::winpath::is_inside(host::winpath::comparison_key(host::text::trim(fields[2]), kResolved),
                                      root))
            return;
        if (!is_one_of(name, names))
            return;
        // The name keeps the listing's letter case, which is why later comparisons of entry names
        // ignore case.
        entries.push_back({*pid, name});
    });
    return entries;
}

// With tree set, pid 1234 becomes "taskkill /PID 1234 /T /F", where /T takes the child processes
// along and /F forces the end. The current process is refused here as well, whatever the caller
// checked.
void kill_process(std::uint32_t pid, bool tree) {
    if (pid == host::process::current_process_id())
        return;
    host::process::Command command;
    command.program = "taskkill";
    command.args = {"/PID", std::to_string(pid)};
    if (tree)
        command.args.emplace_back("/T");
    command.args.emplace_back("/F");
    try {
        host::process::run(command);
    } catch (const std::exception&) {
        // Ending a process is best effort: a missing taskkill changes nothing
        // for the steps that follow.
    }
}

bool is_unpacked_gui(std::string_view name, std::string_view path, std::span<const std::string> roots) {
    const std::string bare = strip_one_exe(name);
    if (!ascii_iequals(bare, kGuiProcessName) && !ascii_iequals(bare, "Tovrane"))
        return false;
    const auto key = host::winpath::comparison_key(path, kResolved);
    // One matching root is enough; the name was tested first, so path keys are built only for GUI
    // processes.
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        return host::winpath::is_inside(key, host::winpath::comparison_key(root, kResolved));
    });
}

// Expects pid, parent pid, name and path. A row without a path is kept, and rows of other programs
// stay in the table with their flag false.
std::vector<ProcessLink> parse_process_table(std::string_view table, std::span<const std::string> roots) {
    std::vector<ProcessLink> links;
    for_each_listing_line(table, [&](std::string_view line) {
        const auto fields = split_fields(line, 4);
        if (fields.size() < 3)
            return;
        const auto pid = parse_process_id(host::text::trim(fields[0]));
        const auto parent = parse_process_id(host::text::trim(fields[1]));
        if (!pid || !parent)
            return;
        const std::string path = fields.size() > 3 ? host::text::trim(fields[3]) : std::string();
        links.push_back({*pid, *parent, is_unpacked_gui(host::text::trim(fields[2]), path, roots)});
    });
    return links;
}

// Answers in three ways: true when a row has both the pid and the name, false when the table was
// read but has no such row, and nothing when the table could not be had. Both must match because
// Windows reuses pids. The name is compared as listed, with no ".exe" stripped.
std::optional<bool> process_runs(std::uint32_t pid, std::string_view image_name) {
    std::string error;
    const auto table = run_listing(std::string(product_scripts::kProcessTableScript), &error);
    if (!table) {
        host::log::warn("[Install] Cannot list processes: {}", error);
        return std::nullopt;
    }
    bool any = false, found = false;
    for_each_listing_line(*table, [&](std::string_view line) {
        const auto fields = split_fields(line, 4);
        if (fields.size() < 3)
            return;
        const auto id = parse_process_id(host::text::trim(fields[0]));
        if (!id)
            return;
        any = true;
        found |= *id == pid && ascii_iequals(host::text::trim(fields[2]), image_name);
    });
    // Without one usable row the output says nothing about running processes, so it must not be
    // reported as "not running".
    if (!any)
        return std::nullopt;
    return found;
}

std::vector<std::uint32_t> gui_pids(std::span<const ProcessEntry> entries) {
    std::vector<std::uint32_t> pids;
    for (const auto& entry : entries) {
        if (ascii_iequals(entry.name, kGuiProcessName))
            pids.push_back(entry.pid);
    }
    return pids;
}

// Walks down from the seeds through unpacked GUI rows only and returns the descendants without the
// seeds. With seed 10 and rows 20 (parent 10), 30 (parent 20), 40 (parent 20, not GUI) and 50
// (parent 40), the result is 20 and 30; 50 is not reached, as 40 is not followed.
std::vector<std::uint32_t> unpacked_gui_descendants(std::span<const std::uint32_t> seeds,
                                                    std::span<const ProcessLink> table,
                                                    std::uint32_t own_pid) {
    const auto contains = [](const std::vector<std::uint32_t>& list, std::uint32_t pid) {
        return std::find(list.begin(), list.end(), pid) != list.end();
    };
    const std::vector<std::uint32_t> seed_list(seeds.begin(), seeds.end());
    std::vector<std::uint32_t> stack = seed_list;
    std::vector<std::uint32_t> found;
    while (!stack.empty()) {
        const std::uint32_t parent = stack.back();
        stack.pop_back();
        for (const auto& row : table) {
            if (row.parent_pid != parent || row.pid == parent || row.pid == own_pid || !row.is_unpacked_gui)
                continue;
            // A pid enters the stack at most once, so the walk ends even if parent links form a
            // circle.
            if (contains(seed_list, row.pid) || contains(found, row.pid))
                continue;
            found.push_back(row.pid);
            stack.push_back(row.pid);
        }
    }
    return found;
}

void stop_product_processes(std::string_view folder) {
    const std::uint32_t own_pid = host::process::current_process_id();
    const std::string listing = list_processes_by_name(kProductProcessNames);
    const auto entries = select_install_processes(listing, folder, kProductProcessNames);

    std::vector<std::uint32_t> unpacked;
    // The table is read before anything is killed: a process that has ended loses its row, and its
    // children could then no longer be reached from the seed.
    if (const auto seeds = gui_pids(entries); !seeds.empty()) {
        std::string error;
        if (auto table = run_listing(std::string(product_scripts::kProcessTableScript), &error)) {
            std::vector<std::string> roots{normalize_process_path(host::text::lossy_utf8(folder))};
            try {
                roots.push_back(normalize_process_path(host::fs::temp_dir()));
            } catch (const std::exception&) {
                // Without a temporary folder only the install folder is searched.
            }
            unpacked = unpacked_gui_descendants(seeds, parse_process_table(*table, roots), own_pid);
        } else {
            host::log::warn("[Uninstall] Cannot list child processes: {}", error);
        }
    }

    for (const auto& entry : entries) {
        // A renamed copy of the installer inside the folder must not end itself.
        if (entry.pid == own_pid)
            continue;
        host::log::info("[Uninstall] Stopping {} (PID {})", entry.name, entry.pid);
        // Only these two names are ended with their child processes; the GUI's unpacked children
        // are handled one by one below.
        kill_process(entry.pid, ascii_iequals(entry.name, kCoreProcessName) ||
                                    ascii_iequals(entry.name, "tovrane-runner"));
    }
    for (const auto pid : unpacked) {
        host::log::info("[Uninstall] Stopping unpacked GUI process (PID {})", pid);
        kill_process(pid, false);
    }
}

}  // namespace installer

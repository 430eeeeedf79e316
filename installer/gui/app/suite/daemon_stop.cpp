/*
 * Stops the product processes that run from one install folder: the daemon first, then the GUI and
 * the CLI. The daemon's pids come from a process listing, matched against the folder both as given
 * and under its real path. When the listing yields none, the daemon's local health endpoint is
 * asked for a pid instead. Those pids then pass through a shutdown request, a polled wait and, for
 * the ones still listed, a forced kill. HTTP errors are logged or dropped, so they do not keep the
 * later steps from running.
 */
#include "installer/suite/daemon_stop.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "process_text.hpp"
#include "updater/data_dir.hpp"
#include "updater/settings.hpp"

namespace installer {
namespace {

// Names stand here without ".exe", because select_install_processes strips that suffix from the
// listing before it compares.
constexpr std::string_view kCoreNames[] = {kCoreProcessName};
constexpr std::string_view kGuiNames[] = {kGuiProcessName, "Tovrane"};
constexpr std::string_view kCliNames[] = {kCliProcessName};

std::string real_path_of(std::string_view folder) {
    try {
        return real_path_text(host::text::lossy_utf8(host::fs::final_path(folder)));
    } catch (const std::exception&) {
        // Not there yet (a first install) or not reachable: the folder as given.
        return std::string(folder);
    }
}

// The third field of the first listing line whose pid is `pid`, trimmed;
// nothing when no line has that pid.
std::optional<std::string> listed_path(std::string_view listing, std::uint32_t pid) {
    std::optional<std::string> path;
    for_each_listing_line(listing, [&](std::string_view line) {
        // The line walk cannot be stopped early, so once a match is stored the remaining lines are
        // passed over and the first one stands.
        if (path)
            return;
        const auto fields = split_fields(line, 3);
        // A field that is not a number parses to nothing, which is unequal to any pid, so such
        // lines drop out here too.
        if (parse_process_id(host::text::trim(fields[0])) != pid)
            return;
        // A listed pid without a third field gives an empty string, which keeps "listed without a
        // path" apart from "not listed".
        path = fields.size() > 2 ? host::text::trim(fields[2]) : std::string();
    });
    return path;
}

// The pid a /health body names, when it names a usable one.
std::optional<std::uint32_t> health_pid(std::string_view body) {
    // With exceptions switched off, a body that is not JSON parses to a discarded value; that is
    // no object, so the next test turns it away.
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    const auto found = value.find("pid");
    if (found == value.end())
        return std::nullopt;
    // The bound is the largest 32-bit value, so the cast cannot cut anything off: 4294967296
    // yields nothing instead of turning into 0.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= 0xFFFFFFFFu)
        return static_cast<std::uint32_t>(found->get<std::uint64_t>());
    // Signed values need the lower bound as well, since -1 would otherwise be cast to 4294967295.
    // A fraction such as 5.0 matches neither branch.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0 &&
        found->get<std::int64_t>() <= 0xFFFFFFFF)
        return static_cast<std::uint32_t>(found->get<std::int64_t>());
    return std::nullopt;
}

// A factory in the options takes the place of the built-in client and is handed the same timeout.
updater::http::SharedClient build_client(const DaemonStopOptions& options) {
    updater::http::ClientOptions settings;
    settings.timeout = options.request_timeout;
    if (options.make_client)
        return options.make_client(std::move(settings));
    return std::make_shared<const updater::http::Client>(std::move(settings));
}

// Ends the processes of this install named `names`, with a "Closing" line each.
void close_install_processes(const std::array<std::string, 2>& folders,
                             std::span<const std::string_view> names, std::uint32_t own_pid) {
    // Each call takes its own listing, so the GUI and CLI rounds work from the state after the
    // daemon has been dealt with.
    const std::string listing = list_processes_by_name(names);
    for (const auto& entry : find_install_processes(listing, folders, names)) {
        if (entry.pid == own_pid)
            continue;
        host::log::info("[Install] Closing {} (PID {})", entry.name, entry.pid);
        kill_process(entry.pid, false);
    }
}

// Asks the daemon on `port` for its pid and decides from the listing whether
// it belongs to this install; the pid to stop, if any.
std::optional<std::uint32_t> ask_health(const updater::http::Client& client, std::uint16_t port,
                                        const updater::http::Headers& headers, std::string_view listing) {
    // Two failures are told apart below: a request that fails is logged as no daemon on the port,
    // while an answer whose body cannot be read returns without that message.
    std::string body;
    try {
        auto response = client.get(fmt::format("http://127.0.0.1:{}/health", port), {}, headers);
        try {
            body = response.read_all(kHealthBodyLimit);
        } catch (const updater::http::Error&) {
            return std::nullopt;
        }
    } catch (const updater::http::Error& e) {
        host::log::info("[Install] No daemon answers on port {} ({})", port, e.message());
        return std::nullopt;
    }
    const auto pid = health_pid(body);
    if (!pid)
        return std::nullopt;
    // The caller gets here only when the listing gave no daemon pid for this folder, so a path
    // that can be read counts as another install's and that daemon is left running. A pid listed
    // with an empty path, or not listed at all, falls through and is returned.
    if (const auto path = listed_path(listing, *pid); path && !path->empty()) {
        host::log::info("[Install] Daemon PID {} on port {} belongs to another install ({}); leaving it",
                        *pid, port, *path);
        return std::nullopt;
    }
    host::log::info("[Install] Daemon PID {} on port {} has no readable path; stopping it to be safe", *pid,
                    port);
    return pid;
}

// Sends the shutdown request, waits for the daemon pids to leave the listing
// and ends those that do not.
void shut_down(const updater::http::Client& client, std::uint16_t port, const updater::http::Headers& headers,
               const std::vector<std::uint32_t>& daemon_pids, const DaemonStopOptions& options) {
    host::log::info("[Install] A daemon from this install is running (PID [{}]); asking it to shut down",
                    fmt::join(daemon_pids, ", "));
    // A refused or failed request is only logged; the wait below still runs, and the kill after it
    // does not depend on the daemon's cooperation.
    try {
        auto response =
            client.post_json(fmt::format("http://127.0.0.1:{}/api/daemon/shutdown", port), "{}", headers);
        host::log::info("[Install] Shutdown request answered {}",
                        updater::http::status_text(response.status()));
    } catch (const updater::http::Error& e) {
        host::log::warn("[Install] Shutdown request failed: {}", e.message());
    }

    // Declared outside the loop because the survivors of the last pass are what the kill loop
    // works on.
    std::vector<std::uint32_t> remaining;
    // Each pass rebuilds the list from a new listing. With pids 10 and 20 and three passes, if 10
    // is gone by the second pass and 20 stays, the loop ends with {20} and only 20 is killed.
    for (int pass = 0; pass < options.max_passes; ++pass) {
        const std::string listing = list_processes_by_name(kCoreNames);
        remaining.clear();
        for (const auto pid : daemon_pids) {
            if (listing_has_pid(listing, pid))
                remaining.push_back(pid);
        }
        if (remaining.empty()) {
            host::log::info("[Install] Daemon stopped");
            return;
        }
        std::this_thread::sleep_for(options.pause);
    }
    for (const auto pid : remaining) {
        host::log::warn("[Install] tovrane-core (PID {}) did not stop; killing it", pid);
        kill_process(pid, false);
    }
}

}  // namespace

std::string real_path_text(std::string_view final_path) {
    // The UNC form is tested first because the shorter prefix matches it too and would leave
    // "UNC\srv\share". Dropping 8 characters and putting two backslashes in front turns
    // "\\?\UNC\srv\share" into "\\srv\share".
    if (final_path.starts_with("\\\\?\\UNC\\"))
        return "\\\\" + std::string(final_path.substr(8));
    if (final_path.starts_with("\\\\?\\"))
        return std::string(final_path.substr(4));
    return std::string(final_path);
}

// Runs the selection once per folder spelling and merges by pid. Both spellings are often the same
// text, and without the pid test each process would then be returned twice.
std::vector<ProcessEntry> find_install_processes(std::string_view listing,
                                                 const std::array<std::string, 2>& folders,
                                                 std::span<const std::string_view> names) {
    std::vector<ProcessEntry> found;
    for (const auto& folder : folders) {
        for (auto& entry : select_install_processes(listing, folder, names)) {
            const bool known = std::any_of(found.begin(), found.end(),
                                           [&](const ProcessEntry& e) { return e.pid == entry.pid; });
            if (!known)
                found.push_back(std::move(entry));
        }
    }
    return found;
}

bool listing_has_pid(std::string_view listing, std::uint32_t pid) {
    bool found = false;
    for_each_listing_line(listing, [&](std::string_view line) {
        // split_fields returns at least one field even when the line has no bar, so index 0
        // exists.
        if (!found)
            found = parse_process_id(host::text::trim(split_fields(line, 2)[0])) == pid;
    });
    return found;
}

// Falls back to the default port for a missing section, a missing key, a value that is not an
// integer, or one out of range: 65535 is taken, 65536 and -1 are not.
std::uint16_t daemon_port(const nlohmann::json& gui_section) {
    if (!gui_section.is_object())
        return kDefaultDaemonPort;
    const auto found = gui_section.find("ipcPort");
    if (found == gui_section.end())
        return kDefaultDaemonPort;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= 65535)
        return static_cast<std::uint16_t>(found->get<std::uint64_t>());
    // JSON built in code can hold a positive number in signed form, so it gets its own range test
    // before the cast.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0 && found->get<std::int64_t>() <= 65535)
        return static_cast<std::uint16_t>(found->get<std::int64_t>());
    return kDefaultDaemonPort;
}

std::string read_daemon_token() {
    std::string path;
    // A variable that is set but empty counts as unset, and the data directory is used.
    if (auto set = host::env::get_text(kTokenPathVar); set && !set->empty())
        path = std::move(*set);
    else
        path = host::winpath::join(updater::resolve_data_dir(), kTokenFileName);
    // A token file that cannot be read, or is not UTF-8, gives an empty string rather than an
    // exception, so the stop goes on.
    try {
        std::string token = host::fs::read_file(path);
        return host::text::is_valid_utf8(token) ? token : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

void stop_running_daemon(std::string_view install_folder, const DaemonStopOptions& options) {
    const std::uint32_t own_pid = host::process::current_process_id();
    const std::string folder = host::text::lossy_utf8(install_folder);
    const std::array<std::string, 2> folders{folder, real_path_of(install_folder)};
    host::log::info("[Install] Checking for running Tovrane processes in {} (real path {})", folders[0],
                    folders[1]);

    // This one listing serves both the folder match and, later, the path check in ask_health.
    const std::string listing = list_processes_by_name(kCoreNames);
    for_each_listing_line(
        listing, [](std::string_view line) { host::log::info("[Install] tovrane-core process: {}", line); });
    std::vector<std::uint32_t> daemon_pids;
    for (const auto& entry : find_install_processes(listing, folders, kCoreNames)) {
        // The installer itself is never waited for or ended.
        if (entry.pid != own_pid)
            daemon_pids.push_back(entry.pid);
    }

    const std::uint16_t port = daemon_port(updater::load_gui_section(updater::resolve_data_dir()));
    const std::string token = read_daemon_token();

    // Stays null when creation fails, which skips the daemon steps but not the GUI and CLI rounds
    // at the end.
    updater::http::SharedClient client;
    try {
        client = build_client(options);
    } catch (const std::exception& e) {
        host::log::warn("[Install] Cannot create the HTTP client: {}; closing the GUI and CLI only",
                        e.what());
    }

    if (client) {
        // The token is sent trimmed; one holding a line break fails each
        // request before anything is sent, as an invalid header value.
        const updater::http::Headers headers{{std::string(kTokenHeader), host::text::trim(token)}};
        if (daemon_pids.empty()) {
            // A pid from the health answer has not been through the filter above, so it is
            // compared with the installer's own pid here.
            if (auto pid = ask_health(*client, port, headers, listing); pid && *pid != own_pid)
                daemon_pids.push_back(*pid);
        }
        if (daemon_pids.empty())
            host::log::info("[Install] No daemon from this install is running");
        else
            shut_down(*client, port, headers, daemon_pids, options);
    }

    close_install_processes(folders, kGuiNames, own_pid);
    close_install_processes(folders, kCliNames, own_pid);
}

}  // namespace installer

#pragma once
// Before an install replaces the core components, this install's running
// daemon must be gone and its GUI and command-line client closed, or their
// files stay locked. The daemon is recognised by the path of the running
// tovrane-core processes (inside the install folder or its real path), else
// by asking whatever answers on the configured local port for its pid; it is
// asked to shut down through its local HTTP API, waited for, and ended with
// taskkill when it does not stop. Best effort: only log lines ("[Install]")
// and the processes ended come out of it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/suite/processes.hpp"
#include "updater/http_client.hpp"

namespace installer {

inline constexpr std::uint16_t kDefaultDaemonPort = 57474;
inline constexpr std::string_view kTokenPathVar = "TOVRANE_TOKEN_PATH";
inline constexpr std::string_view kTokenFileName = ".ipc_token";
inline constexpr std::string_view kTokenHeader = "X-Tovrane-Token";
// The largest /health answer read.
inline constexpr std::size_t kHealthBodyLimit = 64 * 1024;

struct DaemonStopOptions {
    // The wait for the daemon to end: at most `max_passes` listings, each
    // followed by a pause while it still runs.
    int max_passes = 40;
    std::chrono::milliseconds pause{500};
    // Each request, connection to end of answer.
    std::chrono::milliseconds request_timeout{3000};
    // Builds the run's HTTP client; unset builds updater::http::Client. A
    // throwing factory stands for a client that cannot be created.
    std::function<updater::http::SharedClient(updater::http::ClientOptions)> make_client{};
};

// Stops this install's daemon, then closes its GUI and CLI processes.
// Blocks until done (at most about max_passes × pause plus two requests).
void stop_running_daemon(std::string_view install_folder, const DaemonStopOptions& options = {});

// The real path from the verbatim text GetFinalPathNameByHandleW reports:
// "\\?\UNC\server\share\x" gives "\\server\share\x", "\\?\C:\x" gives "C:\x",
// anything else is kept.
std::string real_path_text(std::string_view final_path);

// select_install_processes for each folder in turn, each pid kept once.
std::vector<ProcessEntry> find_install_processes(std::string_view listing,
                                                 const std::array<std::string, 2>& folders,
                                                 std::span<const std::string_view> names);

// True when a line of the listing starts with `pid` as its first field.
bool listing_has_pid(std::string_view listing, std::uint32_t pid);

// "ipcPort" of the settings' gui section when it is an integer from 0 to
// 65535, else 57474.
std::uint16_t daemon_port(const nlohmann::json& gui_section);

// The daemon token as read from TOVRANE_TOKEN_PATH (when set, valid and not
// empty) or ".ipc_token" in the data folder; empty when unreadable or not
// UTF-8. Not trimmed.
std::string read_daemon_token();

}  // namespace installer

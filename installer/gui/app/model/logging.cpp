/*
 * Sets up the log at start-up: the level comes from an environment variable, and the lines go to
 * standard error and, where it can be opened, to a file in the temporary folder.
 */
#include "installer/model/logging.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/winpath.hpp"

namespace installer {

std::string log_file_path() {
    return host::winpath::join(host::fs::temp_dir(), kLogFileName);
}

std::optional<int> init_logging() {
    const auto level = host::log::parse_filter(host::env::get(kLogFilterVar));
    std::vector<std::unique_ptr<host::log::Output>> outputs;
    outputs.push_back(host::log::stderr_output());
    try {
        outputs.push_back(host::log::file_output(log_file_path()));
    } catch (const std::exception&) {
        // No temporary folder or no rights there: standard error alone.
    }
    // A failed install is the one case that gives an exit code; with no log in place, the reason
    // goes straight to standard error.
    try {
        host::log::install(level, std::move(outputs));
    } catch (const std::exception& e) {
        fmt::print(stderr, "Unable to install global subscriber: {}\n", e.what());
        return 101;
    }
    host::log::info("Tovrane installer {} started", TOVRANE_INSTALLER_VERSION);
    return std::nullopt;
}

}  // namespace installer

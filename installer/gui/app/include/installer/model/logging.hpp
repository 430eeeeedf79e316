#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace installer {

inline constexpr std::string_view kLogFileName = "tovrane-installer.log";
// The environment variable holding the level filter.
inline constexpr std::string_view kLogFilterVar = "TOVRANE_LOG";

// The log file's path: kLogFileName in the temporary folder.
std::string log_file_path();

// Installs the process-wide logger (standard error, and the log file when it
// can be opened) with the filter from TOVRANE_LOG, then logs the start line.
// Called once, first thing in the windowed and console modes. Returns nothing
// when logging runs; when the logger cannot be installed it reports that on
// standard error and returns the exit code the process ends with (101).
[[nodiscard]] std::optional<int> init_logging();

}  // namespace installer

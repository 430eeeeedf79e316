#pragma once
// Where the suite keeps its per-user data, where an install's GUI executable
// lies, and other small lookups shared by the whole suite. None of them keeps
// state between calls or fails.
#include <optional>
#include <string>
#include <string_view>

namespace updater {

inline constexpr std::string_view kDataDirVar = "TOVRANE_DATA_DIR";
inline constexpr std::string_view kAppDataVar = "APPDATA";
inline constexpr std::string_view kDataDirName = "tovrane";
inline constexpr std::string_view kGuiExeNames[] = {"tovrane-gui.exe", "Tovrane.exe"};

// The data folder: TOVRANE_DATA_DIR when set, valid and not empty (taken as
// it is); else "tovrane" in APPDATA (an empty APPDATA gives the relative
// "tovrane"); else ".\tovrane". Read afresh at every call; never created here.
std::string resolve_data_dir();

// The folder joined with "tovrane-gui.exe", else with "Tovrane.exe", whichever
// first names an existing regular file (links followed); none otherwise.
std::optional<std::string> find_gui_exe(std::string_view folder);

std::string default_language();

}  // namespace updater

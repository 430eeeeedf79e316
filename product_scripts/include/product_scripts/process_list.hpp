#pragma once
// The two Win32_Process queries the installer sends to PowerShell. Their
// output is parsed line by line, so both print one process per line with the
// fields joined by "|", the path last (it may hold "|" itself).
#include <string_view>

namespace product_scripts {

// Processes by image name; "{}" is replaced by the filter, the names joined
// with kProcessNameJoin, each written as kProcessNameFilter with the bare name
// (without ".exe") in place of its "{}". Prints pid|name|path.
inline constexpr std::string_view kProcessListScript =
    R"ps(Get-CimInstance Win32_Process -Filter "{}" | ForEach-Object { "$($_.ProcessId)|$($_.Name)|$($_.ExecutablePath)" })ps";
inline constexpr std::string_view kProcessNameFilter = "Name='{}.exe'";
inline constexpr std::string_view kProcessNameJoin = " OR ";

// Every process with its parent. Prints pid|ppid|name|path.
inline constexpr std::string_view kProcessTableScript =
    R"ps(Get-CimInstance Win32_Process | ForEach-Object { "$($_.ProcessId)|$($_.ParentProcessId)|$($_.Name)|$($_.ExecutablePath)" })ps";

}  // namespace product_scripts

#pragma once
// The processes the Win32_Process queries report, from each platform's own
// snapshot.
#include <cstdint>
#include <string>
#include <vector>

namespace host::powershell_standin {

struct Process {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string name;  // the image name, "x.exe"
    std::string path;  // the executable's full Windows path; empty when unreadable
};

// Every process, ordered by pid.
std::vector<Process> all_processes();

}  // namespace host::powershell_standin

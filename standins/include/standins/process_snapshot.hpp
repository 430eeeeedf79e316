#pragma once
// The processes the Win32_Process queries and tasklist report, from each
// platform's own snapshot.
#include <cstdint>
#include <string>
#include <vector>

namespace standins {

struct Process {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string name;                   // the image name, "x.exe"
    std::string path;                   // the executable's full Windows path; empty when unreadable
    std::uint32_t session = 0;          // 0 for services, else the user's session
    std::uint64_t working_set_kib = 0;  // 0 when unreadable
};

// Every process, ordered by pid.
std::vector<Process> all_processes();

}  // namespace standins

// The Windows build of the tasklist stand-in (standins/tasklist.hpp), over
// the Toolhelp32 process snapshot.
#include <cstdio>

#include "console.hpp"
#include "standins/process_snapshot.hpp"
#include "standins/tasklist.hpp"

int main() {
    const auto args = standins::win32::arguments();
    const auto processes = standins::all_processes();
    const auto result = standins::tasklist::run(args, processes);
    std::fwrite(result.out.data(), 1, result.out.size(), stdout);
    std::fwrite(result.err.data(), 1, result.err.size(), stderr);
    return result.exit_code;
}

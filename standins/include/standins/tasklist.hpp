#pragma once
// tasklist as the product's self-delete script runs it, on Linux inside the
// cmd stand-in and on Windows as a program of its own (Wine's tasklist lists
// nothing): the table form, optionally filtered by `/FI "PID eq|ne N"` and
// `/FI "IMAGENAME eq|ne name"` (several filters must all hold), `/NH`
// without the header. The script's wait loop runs
// `tasklist /FI "PID eq N" | find "N"`: a running process shows as its row,
// an ended one as the "no tasks" notice, which holds no digit.
#include <span>
#include <string>

#include "standins/process_snapshot.hpp"

namespace standins::tasklist {

struct Result {
    int exit_code = 0;
    std::string out;  // standard output, lines ending in CR LF
    std::string err;  // standard error
};

// `args` without the program name, quotes already taken off; `processes` is
// the snapshot to list.
Result run(std::span<const std::string> args, std::span<const Process> processes);

}  // namespace standins::tasklist

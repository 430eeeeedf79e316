#pragma once

namespace installer {

// The process entry: decides the mode from the command line and runs it.
// Returns the process exit code (0, 1 or 101).
int run_main(int argc, char** argv) noexcept;

}  // namespace installer

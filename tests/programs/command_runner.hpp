#pragma once
// The wizard's commands without a window, for the installer's test builds:
// each line of a file is {"command": name, "args": {...}}, sent through the
// command handler one after another, each answer awaited; after
// start_install or start_uninstall the run waits for that task's last event.
// Answers and events are printed on standard output, one per line:
//   ANSWER <command> ok|error <json>
//   EVENT <name> <json>
#include <optional>
#include <string>

#include "installer/install/install_task.hpp"

namespace test_programs {

// Where a test build fetches from, taken from the environment (only test
// builds read it):
//   TOVRANE_TEST_RELEASE_URL   https origin of the release server
//   TOVRANE_TEST_RELEASE_KEY   base64 Ed25519 public key of its manifests
//   TOVRANE_TEST_CA_FILE       PEM file of the CA that issued its certificate
// Nothing when none of the three is set: then the program fetches where the
// product does. Throws when the CA file cannot be read.
std::optional<installer::InstallOptions> options_from_environment();

// Runs the command file; the process exit code (2 when the file cannot be
// read, the logging start's code when logging cannot start).
int run_command_file(const std::string& file, const installer::InstallOptions& options);

}  // namespace test_programs

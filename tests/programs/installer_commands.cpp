// tovrane-installer-commands: the installer's core with the test build's
// trust (command_runner.hpp) and no window library, a console program.
//
//   tovrane-installer-commands --run-commands <file>
//
// drives the wizard's commands from the file, fetching from the server that
// TOVRANE_TEST_RELEASE_URL, TOVRANE_TEST_RELEASE_KEY and TOVRANE_TEST_CA_FILE
// name. Any other command line runs the product's entry without a window
// (the windowed mode ends with 101), so that the elevated and the console
// modes run as they do in the product. The Windows end-to-end runs install
// through it; on Linux the install benchmark measures the install's own
// memory with it, without the window library that tovrane-installer-test
// loads at start.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "command_runner.hpp"
#include "host/startup.hpp"
#include "installer/startup/entry.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args = host::startup::arguments(argc, argv);
    installer::TestEntryOptions test;
    try {
        test.install = test_programs::options_from_environment();
        if (args.size() == 3 && args[1] == "--run-commands")
            return test_programs::run_command_file(args[2],
                                                   test.install.value_or(installer::InstallOptions{}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovrane-installer-commands: %s\n", e.what());
        return 2;
    }
    return installer::run_main(args, {}, test);
}

// The installer built for tests (tovrane-installer-test): the product program
// with one difference, where it fetches. The release server's address, its
// signing key and a certificate authority to trust come from
//   TOVRANE_TEST_RELEASE_URL   https origin of the release server
//   TOVRANE_TEST_RELEASE_KEY   base64 Ed25519 public key of its manifests
//   TOVRANE_TEST_CA_FILE       PEM file of the CA that issued its certificate
// Only this program reads them; the product has no way to trust another
// server, key or CA.
//
// `--run-commands <file>` drives the wizard's commands without a window
// (command_runner.hpp).
// Any other command line runs the installer as the product does, the window
// fetching from the server above when it is set; "--automation" anywhere on
// it also lets WebKitGTK's WebDriver drive the window.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "command_runner.hpp"
#include "installer/startup/entry.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    installer::TestEntryOptions test;
    try {
        test.install = test_programs::options_from_environment();
        if (argc == 3 && std::string_view(argv[1]) == "--run-commands")
            return test_programs::run_command_file(argv[2],
                                                   test.install.value_or(installer::InstallOptions{}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovrane-installer-test: %s\n", e.what());
        return 2;
    }
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation")
            test.allow_automation = true;
    return installer::run_main(std::vector<std::string>(argv, argv + argc), {shell::make_gtk_builder}, test);
}

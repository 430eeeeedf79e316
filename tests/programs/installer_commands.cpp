// tovrane-installer-commands.exe: the installer's core on Windows with the
// test build's trust (command_runner.hpp) and no window, a console program.
//
//   tovrane-installer-commands --run-commands <file>
//
// drives the wizard's commands from the file, fetching from the server that
// TOVRANE_TEST_RELEASE_URL, TOVRANE_TEST_RELEASE_KEY and TOVRANE_TEST_CA_FILE
// name. Any other command line runs the product's entry without a window
// (the windowed mode ends with 101), so that the elevated and the console
// modes run as they do in the product.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "command_runner.hpp"
#include "installer/entry.hpp"

namespace {

std::string utf8_of(const wchar_t* text) {
    const int units = static_cast<int>(wcslen(text));
    if (units == 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), size, nullptr, nullptr);
    return out;
}

// The command line as UTF-8 (the narrow arguments are in the ANSI code page).
std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; list && i < count; ++i) args.push_back(utf8_of(list[i]));
    LocalFree(list);
    return args;
}

}  // namespace

int main() {
    const std::vector<std::string> args = arguments();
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

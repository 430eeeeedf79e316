/*
 * Start-up on Linux: arguments are copied unchanged, the console calls do nothing, and a fatal
 * error goes to stderr.
 */
#include "host/startup.hpp"

#include <cstdio>

namespace host::startup {

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void attach_or_open_console() noexcept {}

void attach_parent_console() noexcept {}

void report_fatal(std::string_view /*caption*/, std::string_view text) noexcept {
    std::fputs("Tovrane installer: fatal error: ", stderr);
    // Written by length, since a string_view need not end in a null.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

}  // namespace host::startup

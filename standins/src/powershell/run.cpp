/*
 * Accepts one exact command line, tries its script against the known shapes in order and runs the
 * first match with the literals taken from it; a wrong command line or an unmatched script gives
 * exit code 1.
 */
#include "standins/powershell.hpp"

#include <cstdio>
#include <string_view>

#include "host/powershell.hpp"

namespace standins::powershell {

int run(std::span<const std::string> args) {
    if (args.size() != 4 || args[0] != "-NoProfile" || args[1] != "-NonInteractive" ||
        args[2] != "-Command") {
        std::fputs("powershell stand-in: expected -NoProfile -NonInteractive -Command <script>\n", stderr);
        return 1;
    }
    const std::string_view script = args[3];
    for (const auto& shape : shapes()) {
        if (auto literals = host::powershell::match_template(script, shape.templ))
            return shape.run(*literals);
    }
    std::fputs("powershell stand-in: the script is not one the product sends\n", stderr);
    return 1;
}

}  // namespace standins::powershell

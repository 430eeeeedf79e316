// The host layer's stand-in for Windows PowerShell: it is started as
// `powershell -NoProfile -NonInteractive -Command <script>` and carries out
// exactly the scripts the product sends (script_shapes.hpp), reading their
// single-quoted literals by PowerShell's own rule. Anything else is refused
// with exit code 1, as an unknown script must never do something else.
#include <cstdio>
#include <string>
#include <string_view>

#include "host/powershell.hpp"
#include "host/process.hpp"
#include "script_shapes.hpp"

int main(int argc, char** argv) {
    host::process::ensure_standard_streams();
    if (argc != 5 || std::string_view(argv[1]) != "-NoProfile" ||
        std::string_view(argv[2]) != "-NonInteractive" || std::string_view(argv[3]) != "-Command") {
        std::fputs("powershell stand-in: expected -NoProfile -NonInteractive -Command <script>\n", stderr);
        return 1;
    }
    const std::string_view script = argv[4];
    for (const auto& shape : host::powershell_standin::shapes()) {
        if (auto literals = host::powershell::match_template(script, shape.templ))
            return shape.run(*literals);
    }
    std::fputs("powershell stand-in: the script is not one the product sends\n", stderr);
    return 1;
}

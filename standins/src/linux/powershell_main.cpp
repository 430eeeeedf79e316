// The host layer's stand-in for Windows PowerShell: it is started as
// `powershell -NoProfile -NonInteractive -Command <script>` and carries out
// exactly the scripts the product sends (standins/powershell.hpp), reading their
// single-quoted literals by PowerShell's own rule. Anything else is refused
// with exit code 1, as an unknown script must never do something else.
#include <string>
#include <vector>

#include "host/process.hpp"
#include "standins/powershell.hpp"

int main(int argc, char** argv) {
    host::process::ensure_standard_streams();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return standins::powershell::run(args);
}

// The Windows build of the PowerShell stand-in, for the Wine prefix whose own
// powershell is a stub that succeeds at everything: the product's script
// shapes only, anything else refused with exit code 1.
#include "console.hpp"
#include "run.hpp"

int main() {
    return host::powershell_standin::run(standins::win32::arguments());
}

// The Windows build of the PowerShell stand-in, for the Wine prefix whose own
// powershell is a stub that succeeds at everything: the product's script
// shapes only, anything else refused with exit code 1.
#include "console.hpp"
#include "standins/powershell.hpp"

int main() {
    return standins::powershell::run(standins::win32::arguments());
}

// The uninstalls' one call into process stopping.
#include <string_view>

namespace installer {

// Until process listing and stopping is part of the program, nothing is
// stopped here: a running daemon then keeps its files, which the forced
// removal leaves in place, and the cleanup script removes them once free.
void stop_install_processes(std::string_view) {}

}  // namespace installer

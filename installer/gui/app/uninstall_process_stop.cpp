// The uninstalls' one call into process stopping.
#include <string_view>

#include "installer/processes.hpp"

namespace installer {

void stop_install_processes(std::string_view install_dir) {
    stop_product_processes(install_dir);
}

}  // namespace installer

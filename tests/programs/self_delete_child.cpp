// Stands in for the uninstaller at its last step: schedules its own deletion
// (and that of the install folder given as the first argument, "-" for none),
// prints "scheduled" and ends. With "--gone" as the second argument its own
// file is deleted first, as the uninstall's removal of the install folder
// does; like the product it reads its own path at start-up.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "host/fs.hpp"
#include "installer/self_delete.hpp"

int main(int argc, char** argv) {
    const std::string own = host::fs::current_exe();
    std::optional<std::string> install_dir;
    if (argc > 1 && std::string_view(argv[1]) != "-")
        install_dir = argv[1];
    if (argc > 2 && std::string_view(argv[2]) == "--gone")
        host::fs::remove_file(own);
    installer::schedule_self_delete(install_dir);
    std::puts("scheduled");
    return 0;
}

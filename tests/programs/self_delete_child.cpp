// Stands in for the uninstaller at its last step: schedules its own deletion
// (and that of the install folder given as the first argument, "-" for none),
// prints "scheduled" and ends.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "installer/self_delete.hpp"

int main(int argc, char** argv) {
    std::optional<std::string> install_dir;
    if (argc > 1 && std::string_view(argv[1]) != "-")
        install_dir = argv[1];
    installer::schedule_self_delete(install_dir);
    std::puts("scheduled");
    return 0;
}

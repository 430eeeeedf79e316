// Stands in for the uninstaller at its last step: schedules its own deletion
// (and that of the install folder given as the first argument, "-" for none),
// prints "scheduled" and ends. With "--gone" as the second argument its own
// file is deleted first, as the uninstall's removal of the install folder
// does; like the product it reads its own path at start-up. With "--until
// <path>" (after the others) it ends only once something is at that Windows
// path (at most after 120 seconds), so that a test can act while the script
// still waits for it.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "host/fs.hpp"
#include "installer/suite/self_delete.hpp"

int main(int argc, char** argv) {
    const std::string own = host::fs::current_exe();
    std::optional<std::string> install_dir;
    if (argc > 1 && std::string_view(argv[1]) != "-")
        install_dir = argv[1];
    std::optional<std::string> until;
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--gone")
            host::fs::remove_file(own);
        else if (std::string_view(argv[i]) == "--until" && i + 1 < argc)
            until = argv[++i];
    }
    installer::schedule_self_delete(install_dir);
    std::puts("scheduled");
    std::fflush(stdout);
    for (int i = 0; until && i < 2400 && !host::fs::exists(*until); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

// Saves the settings of a data folder over and over until it is killed, and
// reports each finished save on standard output as "saved <n>".
//   settings_saver <data folder> <first n>
// The content of save n is settings_saver_content(n), so a reader can tell a
// whole file from a damaged one.
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "programs/settings_saver_content.hpp"
#include "updater/settings.hpp"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string data_dir = argv[1];
    for (std::uint64_t n = std::strtoull(argv[2], nullptr, 10);; ++n) {
        nlohmann::json settings = settings_saver_content(n);
        if (auto error = updater::save_config(data_dir, settings)) {
            fmt::print(stderr, "save {} failed: {}\n", n, error->message());
            return 1;
        }
        const std::string line = fmt::format("saved {}\n", n);
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 1;
    }
}

// Stands in for an install and an uninstall in separate processes:
//   registry_tool write <key name> <install folder>   registers an entry
//   registry_tool list                                prints "<key>\t<folder>" per entry
// Both work on the registry hive of the host prefix in TOVRANE_HOST_ROOT.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "host/registry.hpp"
#include "updater/uninstall_entries.hpp"

namespace reg = host::registry;

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "write" && argc == 4) {
        std::u16string path(updater::kUninstallKey);
        path += u'\\';
        path += reg::to_utf16(argv[2]);
        reg::KeyGuard key;
        reg::Status status = reg::create_key(reg::kCurrentUser, path, reg::kKeyWrite, key.out());
        if (status == reg::kSuccess)
            status = reg::set_string_value(key.get(), u"InstallLocation", argv[3]);
        if (status == reg::kSuccess) {
            status = reg::set_string_value(key.get(), u"UninstallString",
                                           fmt::format("\"{}\\tovrane-installer.exe\" --uninstall", argv[3]));
        }
        if (status != reg::kSuccess) {
            fmt::print(stderr, "{}\n", reg::status_text(status));
            return 1;
        }
        return 0;
    }
    if (command == "list" && argc == 2) {
        for (const auto& entry : updater::list_uninstall_entries()) {
            fmt::print("{}\t{}\n", entry.key_name, entry.install_location);
        }
        return 0;
    }
    fmt::print(stderr, "usage: registry_tool write <key> <folder> | list\n");
    return 2;
}

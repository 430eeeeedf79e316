/*
 * Moves a fixed list of module files from the install folder into the modules folder of the data
 * directory; a missing file or a failed copy is logged and the loop goes on.
 */
#include "installer/install/shared_modules.hpp"

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "updater/data_dir.hpp"

namespace installer {

void install_shared_modules(std::string_view install_dir) {
    const std::string modules = host::winpath::join(updater::resolve_data_dir(), "modules");
    try {
        host::fs::create_dirs(modules);
    } catch (const host::OsError&) {
        // The copies below fail and say so.
    }
    for (std::string_view name : kSharedModuleFiles) {
        const std::string source = host::winpath::join(install_dir, name);
        const std::string destination = host::winpath::join(modules, name);
        if (!host::fs::exists(source)) {
            host::log::debug("Shared module not found in zip: {}", name);
            continue;
        }
        try {
            host::fs::copy_file(source, destination);
        } catch (const host::OsError& e) {
            host::log::warn("Failed to install shared module {}: {}", name, e.what());
            continue;
        }
        host::log::info("Shared module installed: {} \u2192 {}", source, destination);
        try {
            // The source goes only after its copy succeeded, so a failed copy leaves the file
            // where it was. If the removal fails, an extra copy stays behind and the module still
            // counts as installed.
            host::fs::remove_file(source);
        } catch (const host::OsError&) {
        }
    }
}

}  // namespace installer

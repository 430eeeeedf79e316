#include "installer/uninstall/uninstall_parts.hpp"

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/registry.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "installer/model/layout.hpp"
#include "installer/suite/removal.hpp"
#include "updater/data_dir.hpp"
#include "updater/paths.hpp"
#include "updater/uninstall_entries.hpp"

namespace installer {
namespace {

// The info line, then the removal; a missing target is skipped silently and
// a refused one keeps only the guard's warn line.
void remove_if_present(std::string_view what, const std::string& target) {
    if (!host::fs::exists(target))
        return;
    if (!guard_removal(target))
        return;
    host::log::info("[Uninstall] Removing {}: {}", what, host::text::lossy_utf8(target));
    (void)force_remove_dir(target);
}

}  // namespace

void remove_user_data() {
    remove_if_present("appdata", updater::resolve_data_dir());
}

void remove_temp_dirs() {
    std::string temp;
    try {
        temp = host::fs::temp_dir();
    } catch (const std::exception&) {
        return;
    }
    for (std::string_view name : kTempWorkDirs) remove_if_present("temp", host::winpath::join(temp, name));
    // The install folders' lock files: an install holds its lock only while
    // it runs, and what it leaves is the installer's own.
    try {
        remove_if_present("temp", installer_local_dir());
    } catch (const std::exception&) {
    }
}

void remove_modules_dir() {
    remove_if_present("modules", modules_dir_path());
}

Failure remove_uninstall_entry(std::string_view folder) {
    namespace reg = host::registry;
    for (const auto& entry : updater::list_uninstall_entries()) {
        if (!updater::same_path(entry.install_location, folder))
            continue;
        // An empty name would delete the whole uninstall key, one with a
        // backslash a key below another entry: neither is an entry of ours.
        if (entry.key_name.empty() || entry.key_name.find('\\') != std::string::npos)
            continue;
        std::u16string key(updater::kUninstallKey);
        key += u'\\';
        key += reg::to_utf16(entry.key_name);
        const reg::Status status = reg::delete_tree(reg::kCurrentUser, key);
        if (status != reg::kSuccess)
            return "Failed to remove registry key " + entry.key_name + ": " + reg::status_text(status);
        host::log::info("[Registry] Removed uninstall entry {}", entry.key_name);
        return std::nullopt;
    }
    host::log::info("[Registry] No uninstall entry for {} (already clean)", host::text::lossy_utf8(folder));
    return std::nullopt;
}

}  // namespace installer

/*
 * Writes the per-user registry entry through which Windows lists the install and starts its
 * removal. register_uninstall_entry picks a key name for the folder, opens the key, places a copy
 * of the running installer in the install folder and then writes the values, with the size last.
 * The copy comes before the command and the size because both depend on it. The registry helpers
 * return a text on failure and nothing on success.
 */
#include "installer/install/uninstall_registration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <random>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "updater/crypto.hpp"
#include "updater/data_dir.hpp"
#include "updater/paths.hpp"
#include "updater/uninstall_entries.hpp"

namespace installer {
namespace reg = host::registry;
namespace {

constexpr std::string_view kEntryName = "Tovrane";

// The quotes keep a path with spaces, such as C:\My Apps\x.exe, together as one program name.
std::string uninstall_command(std::string_view exe) {
    return fmt::format("\"{}\" --uninstall", exe);
}

std::string temp_copy_name(std::string_view destination) {
    std::random_device random;
    return fmt::format("{}.{:08x}.tmp", destination, random());
}

}  // namespace

std::string entry_suffix(std::string_view install_folder) {
    std::string text = host::text::lossy_utf8(install_folder);
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    const auto digest = updater::crypto::sha256(host::text::to_lower(text));
    return updater::crypto::to_hex(std::span(digest).first(4));
}

// A folder that already has an entry keeps its key, so a reinstall updates it in place. Otherwise
// the plain name is used while it is free, and a further folder gets the name plus a suffix, so
// that the two entries do not overwrite each other.
std::string choose_entry_key_name(std::string_view install_folder) {
    const auto entries = updater::list_uninstall_entries();
    for (const auto& entry : entries) {
        if (updater::same_path(entry.install_location, install_folder))
            return entry.key_name;
    }
    const bool taken =
        std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.key_name == kEntryName; });
    if (!taken)
        return std::string(kEntryName);
    return fmt::format("{}-{}", kEntryName, entry_suffix(install_folder));
}

std::uint64_t directory_size(std::string_view folder) {
    if (!host::fs::is_dir(folder))
        return 0;
    std::uint64_t total = 0;
    for (const auto& entry : host::fs::list_dir(folder)) {
        const std::string path = host::winpath::join(folder, entry.name);
        if (entry.type == host::fs::FileType::Directory) {
            try {
                // A throw discards the subfolder's partial sum, even when just one file size could
                // not be read. At the top level the exception reaches the caller instead.
                total += directory_size(path);
            } catch (const host::OsError&) {
                // A subfolder that cannot be read counts as empty.
            }
        } else if (entry.type != host::fs::FileType::Symlink) {
            total += host::fs::file_size(path);
        }
        // A link is never entered and counts nothing, so a link back into
        // the tree cannot make the walk endless.
    }
    return total;
}

Failure set_registry_string(reg::Key key, std::u16string_view name, std::string_view text) {
    if (const auto status = reg::set_string_value(key, name, text, reg::kRegSz); status != reg::kSuccess)
        return reg::status_text(status);
    return std::nullopt;
}

Failure set_registry_dword(reg::Key key, std::u16string_view name, std::uint32_t value) {
    if (const auto status = reg::set_dword_value(key, name, value); status != reg::kSuccess)
        return reg::status_text(status);
    return std::nullopt;
}

// False means that no new copy was made, which includes the case where the installer already runs
// from the destination. register_uninstall_entry therefore ignores this result and tests for the
// file itself.
bool copy_running_installer(std::string_view running_exe, std::string_view destination) {
    // Copying the program onto itself would empty it: the same path in
    // another spelling, or another name of the same file.
    if (updater::same_path(running_exe, destination) || host::fs::same_file(running_exe, destination))
        return false;
    // The temporary file lies next to the destination so that the rename stays in one folder. Its
    // data is flushed before the rename, so the final name does not appear on a half-written
    // program.
    const std::string temp = temp_copy_name(destination);
    try {
        host::fs::copy_file(running_exe, temp);
        host::fs::File(temp, host::fs::File::Mode::Append).sync();
        host::fs::rename(temp, destination);
        return true;
    } catch (const host::OsError&) {
        try {
            if (host::fs::exists(temp))
                host::fs::remove_file(temp);
        } catch (const host::OsError&) {
        }
        return false;
    }
}

Failure register_uninstall_entry(std::string_view install_folder, std::string_view version) {
    // Without a known program path the entry is still written; the command then needs a copy
    // already in the install folder.
    std::optional<std::string> running_exe;
    try {
        running_exe = host::fs::current_exe();
    } catch (const host::OsError&) {
    }
    return register_uninstall_entry(install_folder, version, running_exe);
}

Failure register_uninstall_entry(std::string_view install_folder, std::string_view version,
                                 const std::optional<std::string>& running_exe) {
    const std::string key_name = choose_entry_key_name(install_folder);
    reg::KeyGuard key;
    const std::u16string path = std::u16string(updater::kUninstallKey) + u"\\" + reg::to_utf16(key_name);
    if (const auto status = reg::create_key(reg::kCurrentUser, path, reg::kKeyAllAccess, key.out());
        status != reg::kSuccess) {
        return reg::status_text(status);
    }

    // Only a suffixed entry shows its folder, which tells several installs apart in the list.
    const std::string display_name =
        key_name == kEntryName ? std::string(kEntryName)
                               : fmt::format("Tovrane ({})", host::text::lossy_utf8(install_folder));
    const std::string location = host::text::lossy_utf8(install_folder);

    std::string uninstall_string = running_exe ? uninstall_command(*running_exe) : std::string();
    const std::string copy = host::winpath::join(install_folder, kInstallerCopyName);
    if (running_exe)
        copy_running_installer(*running_exe, copy);
    // The copy is preferred because it stays when the program that ran is moved or deleted. A copy
    // from an earlier install counts too; with neither, the command is empty.
    if (host::fs::exists(copy))
        uninstall_string = uninstall_command(copy);

    // A version of v1.2.0 is shown as 1.2.0.
    std::string_view display_version = version;
    while (display_version.starts_with('v')) display_version.remove_prefix(1);

    const std::pair<std::u16string_view, std::function<std::string()>> strings[] = {
        {u"DisplayName", [&] { return display_name; }},
        {u"DisplayVersion", [&] { return std::string(display_version); }},
        {u"Publisher", [] { return std::string(kPublisher); }},
        {u"InstallLocation", [&] { return location; }},
        {u"UninstallString", [&] { return uninstall_string; }},
        {u"DisplayIcon",
         [&] {
             return updater::find_gui_exe(install_folder)
                 .value_or(host::winpath::join(install_folder, updater::kGuiExeNames[0]));
         }},
    };
    // The first failed write returns at once and leaves the values written so far in place.
    for (const auto& [name, value] : strings) {
        if (auto error = set_registry_string(key.get(), name, value()))
            return error;
    }
    for (std::u16string_view name : {u"NoModify", u"NoRepair"}) {
        if (auto error = set_registry_dword(key.get(), name, 1))
            return error;
    }
    // A folder that cannot be measured just goes without this value, which Windows takes in KiB:
    // 5242880 bytes become 5120.
    std::optional<std::uint64_t> size;
    try {
        size = directory_size(install_folder);
    } catch (const host::OsError&) {
    }
    if (size) {
        if (auto error =
                set_registry_dword(key.get(), u"EstimatedSize", static_cast<std::uint32_t>(*size >> 10)))
            return error;
    }
    host::log::info("[Registry] Registered uninstall entry {} ({}) at {}", key_name, display_name, location);
    return std::nullopt;
}

}  // namespace installer

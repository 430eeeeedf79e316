#pragma once
// The suite's installs registered under the current user's uninstall key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

inline constexpr std::u16string_view kUninstallKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::u16string_view kInstallLocationValue = u"InstallLocation";
inline constexpr std::u16string_view kEntryName = u"Tovrane";
inline constexpr std::u16string_view kEntryPrefix = u"Tovrane-";

struct UninstallEntry {
    std::string key_name;
    std::string install_location;  // may be empty
    friend bool operator==(const UninstallEntry&, const UninstallEntry&) = default;
};

// True for "Tovrane" and every name that begins with "Tovrane-" (exact case).
bool is_suite_entry_name(std::u16string_view name);

// The suite's entries in the registry's enumeration order. Entries that
// cannot be read are left out; a missing uninstall key gives an empty list.
std::vector<UninstallEntry> list_uninstall_entries();

// The same list, telling apart "no entries" from "the entries could not be
// listed": `error` holds the registry status when the uninstall key exists
// but cannot be opened or enumerated (a damaged or locked hive), in which
// case `entries` holds what was read before the failure.
struct UninstallListing {
    std::vector<UninstallEntry> entries;
    std::optional<std::int32_t> error;
};
UninstallListing list_uninstall_entries_checked();

// A registry string value's bytes as text: UTF-16LE units (an odd last byte
// ignored, unpaired surrogates as U+FFFD), trailing NULs removed, and for a
// multi-string every remaining NUL turned into a line feed.
std::string decode_registry_string(const std::uint8_t* data, std::size_t size, bool multi);

}  // namespace updater

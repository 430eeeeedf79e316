/*
 * Lists the current user's uninstall entries whose key name belongs to the suite, each with its
 * InstallLocation text. The walk counts subkeys up from zero until the registry reports the end,
 * filters them by name, then opens each match and reads its value into a buffer that grows on
 * demand. Trouble with the parent key ends up in the listing's error, while trouble with a single
 * entry just leaves that entry out.
 */
#include "updater/uninstall_entries.hpp"

#include <optional>

#include "host/registry.hpp"

namespace updater {
namespace reg = host::registry;
namespace {

// Counted in UTF-16 units, while the value buffer below is counted in bytes.
constexpr std::uint32_t kNameBufferUnits = 2048;
constexpr std::uint32_t kValueBufferBytes = 2048;

// The InstallLocation text of an entry key, or none when it cannot be read or
// is not a string type.
std::optional<std::string> read_install_location(reg::Key key) {
    std::vector<std::uint8_t> buffer(kValueBufferBytes);
    reg::ValueType type = reg::kRegNone;
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    // size goes in as the room in the buffer and comes back as the bytes stored or, with
    // kMoreData, the bytes needed.
    reg::Status status = reg::query_value(key, kInstallLocationValue, &type, buffer.data(), &size);
    // The value may grow between the calls; a few rounds settle it.
    for (int round = 0; status == reg::kMoreData && round < 8; ++round) {
        buffer.resize(size);
        status = reg::query_value(key, kInstallLocationValue, &type, buffer.data(), &size);
    }
    if (status != reg::kSuccess)
        return std::nullopt;
    if (type != reg::kRegSz && type != reg::kRegExpandSz && type != reg::kRegMultiSz)
        return std::nullopt;
    return decode_registry_string(buffer.data(), size, type == reg::kRegMultiSz);
}

}  // namespace

bool is_suite_entry_name(std::u16string_view name) {
    return name == kEntryName || name.starts_with(kEntryPrefix);
}

std::string decode_registry_string(const std::uint8_t* data, std::size_t size, bool multi) {
    std::u16string units;
    units.reserve(size / 2);
    // Joins bytes in little-endian pairs; an odd last byte is dropped, so 41 00 42 gives just "A".
    for (std::size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    std::string text = reg::to_utf8_lossy(units);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // The trailing NULs are gone, so those left stand between strings: "a\0b\0\0" becomes "a\nb".
    if (multi) {
        for (char& c : text) {
            if (c == '\0')
                c = '\n';
        }
    }
    return text;
}

UninstallListing list_uninstall_entries_checked() {
    UninstallListing listing;
    auto& entries = listing.entries;
    reg::KeyGuard uninstall;
    if (const reg::Status status =
            reg::open_key(reg::kCurrentUser, kUninstallKey, reg::kKeyRead, uninstall.out());
        status != reg::kSuccess) {
        // A missing parent key just means there are no entries, which is not an error.
        if (status != reg::kFileNotFound)
            listing.error = status;
        return listing;
    }
    std::vector<char16_t> name(kNameBufferUnits);
    for (std::uint32_t index = 0;; ++index) {
        // Set anew for each call, since enum_key replaces it with the length of the name it found.
        std::uint32_t length = kNameBufferUnits;
        const reg::Status status = reg::enum_key(uninstall.get(), index, name.data(), length);
        if (status == reg::kNoMoreItems)
            break;
        // These concern the key itself, not one index: every later index would
        // fail the same way, so going on would never end.
        if (status == reg::kKeyDeleted || status == reg::kInvalidHandle || status == reg::kBadDb ||
            status == reg::kCantRead) {
            listing.error = status;
            break;
        }
        if (status != reg::kSuccess)
            continue;
        const std::u16string_view key_name(name.data(), length);
        // A name without a UTF-8 form is skipped, not altered, so a listed name always matches its
        // key.
        auto utf8_name = reg::to_utf8(key_name);
        if (!utf8_name || !is_suite_entry_name(key_name))
            continue;

        reg::KeyGuard entry;
        if (reg::open_key(uninstall.get(), key_name, reg::kKeyRead, entry.out()) != reg::kSuccess)
            continue;
        auto location = read_install_location(entry.get());
        if (!location)
            continue;
        entries.push_back(UninstallEntry{std::move(*utf8_name), std::move(*location)});
    }
    return listing;
}

// Drops the error, so an empty or short list may also come from a failed walk.
std::vector<UninstallEntry> list_uninstall_entries() {
    return list_uninstall_entries_checked().entries;
}

}  // namespace updater

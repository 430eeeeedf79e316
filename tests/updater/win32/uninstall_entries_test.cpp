// The suite's uninstall entries in the real registry of the current user.
#include "updater/uninstall_entries.hpp"

#include <gtest/gtest.h>

#include "host/process.hpp"
#include "host/registry.hpp"

namespace reg = host::registry;

TEST(Win32UninstallEntries, ListsTheSuitesEntriesWithTheirLocations) {
    // Names of this process only: other tests may list at the same time.
    const std::string id = std::to_string(host::process::current_process_id());
    const std::u16string mine = reg::to_utf16("Tovrane-wintest-" + id);
    const std::u16string other = reg::to_utf16("Other-wintest-" + id);
    const std::u16string lower = reg::to_utf16("tovrane-wintest-" + id);
    const auto key_of = [](std::u16string_view name) {
        return std::u16string(updater::kUninstallKey) + u"\\" + std::u16string(name);
    };
    for (const auto& name : {mine, other, lower}) {
        reg::KeyGuard key;
        ASSERT_EQ(reg::create_key(reg::kCurrentUser, key_of(name), reg::kKeyAllAccess, key.out()),
                  reg::kSuccess);
        ASSERT_EQ(reg::set_string_value(key.get(), updater::kInstallLocationValue, "C:\\Spiele\\Tovrané"),
                  reg::kSuccess);
    }
    const auto listing = updater::list_uninstall_entries_checked();
    for (const auto& name : {mine, other, lower}) reg::delete_tree(reg::kCurrentUser, key_of(name));

    EXPECT_FALSE(listing.error);
    int found = 0;
    for (const auto& entry : listing.entries) {
        // Only "Tovrane" and "Tovrane-..." in exact case are the suite's.
        EXPECT_NE(entry.key_name, reg::to_utf8_lossy(other));
        EXPECT_NE(entry.key_name, reg::to_utf8_lossy(lower));
        if (entry.key_name == reg::to_utf8_lossy(mine)) {
            EXPECT_EQ(entry.install_location, "C:\\Spiele\\Tovrané");
            ++found;
        }
    }
    EXPECT_EQ(found, 1);
}

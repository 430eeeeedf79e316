#pragma once
// Helpers for the uninstall tests: files, shortcuts and registry entries in
// the emulated prefix of a fixtures::TempHost.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "host/registry.hpp"
#include "updater/uninstall_entries.hpp"

namespace uninstall_test {

// Waits until nothing is at the path any more; false after 20 seconds.
inline bool gone(const std::filesystem::path& p) {
    for (int i = 0; i < 200; ++i) {
        if (!std::filesystem::exists(std::filesystem::symlink_status(p)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

inline void touch(const std::filesystem::path& p, std::string_view text = "x") {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

inline void register_install(const std::string& key_name, const std::string& location) {
    namespace reg = host::registry;
    std::u16string path(updater::kUninstallKey);
    path += u'\\';
    path += reg::to_utf16(key_name);
    reg::KeyGuard key;
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, path, reg::kKeyAllAccess, key.out()), reg::kSuccess);
    ASSERT_EQ(reg::set_string_value(key.get(), u"InstallLocation", location), reg::kSuccess);
    ASSERT_EQ(reg::set_string_value(key.get(), u"DisplayName", "Tovrane"), reg::kSuccess);
}

}  // namespace uninstall_test

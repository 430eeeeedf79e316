#pragma once
// Helpers for the uninstall tests: files, shortcuts and registry entries in
// the emulated prefix of a fixtures::TempHost.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "fixtures/ready.hpp"
#include "host/registry.hpp"
#include "updater/uninstall_entries.hpp"

namespace uninstall_test {

// Waits until nothing is at the path any more; false when something still
// is at the ceiling.
inline bool gone(const std::filesystem::path& p) {
    return fixtures::eventually([&] { return !std::filesystem::exists(std::filesystem::symlink_status(p)); },
                                fixtures::kReadyTimeout, std::chrono::milliseconds(100));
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

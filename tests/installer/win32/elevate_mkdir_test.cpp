// The elevated mode's folder check against a real Windows host under Wine:
// the Windows folder, Program Files, ProgramData and the profiles come from
// the system (known folders), not from the emulation.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/env.hpp"
#include "host/known_folders.hpp"
#include "host/scoped_var.hpp"
#include "host/winpath.hpp"
#include "installer/elevate/elevate_mkdir.hpp"

namespace {

using installer::validate_elevated_dir;

const std::optional<std::string> kAbsolute = "path must be absolute";
const std::optional<std::string> kDots = "path must not contain . or ..";
const std::optional<std::string> kRoot = "refusing a drive root";
const std::optional<std::string> kWindows = "refusing a path inside the Windows folder";
const std::optional<std::string> kSystem = "refusing a system folder";
const std::optional<std::string> kOk = std::nullopt;

using Table = std::vector<std::pair<std::string, std::optional<std::string>>>;

void check(const Table& table) {
    for (const auto& [path, reason] : table)
        EXPECT_EQ(validate_elevated_dir(path), reason) << "[" << path << "]";
}

std::string me() {
    return host::env::get_text("USERNAME").value_or("");
}

TEST(ValidateElevatedDirWin32, ChecksInOrderOnARealHost) {
    check({
        {"Tovrané\\Data", kAbsolute},
        {"C:", kAbsolute},
        {"C:folder", kAbsolute},
        {"\\Tovrane", kAbsolute},
        {"C:\\토브레인\\..\\Data", kDots},
        {"C:\\", kRoot},
        {"\\\\server\\share", kRoot},
        {"C:\\windows", kWindows},
        {"c:/windows/System32/x", kWindows},
        {"C:\\WINDOWS\\", kWindows},
        {"C:\\WindowsApps", kOk},
        {"C:\\Tovrane\\.\\Data", kOk},
        {"C:\\Spiele\\Tovrané", kOk},
        {"C:\\토브레인", kOk},
    });
}

TEST(ValidateElevatedDirWin32, SystemFoldersFromTheSystemWhateverTheEnvironmentSays) {
    const Table table = {
        {"C:\\Program Files", kSystem},
        {"c:\\program files\\", kSystem},
        {"C:\\ProgramData", kSystem},
        {"C:\\users\\" + me(), kSystem},
        {"C:\\users\\Public", kSystem},
        {"C:\\Program Files\\Tovrane", kOk},  // the default install folder
        {"C:\\Program Files (x86)\\Tovrane", kOk},
        {"C:\\ProgramData\\Tovrane", kOk},
        {"C:\\users\\" + me() + "\\Tovrane", kOk},
    };
    check(table);
    // The unelevated user sets the environment the elevated process gets.
    host::env::ScopedVar root("SystemRoot", std::nullopt);
    host::env::ScopedVar windir("WINDIR", "D:\\Elsewhere");
    host::env::ScopedVar program_files("ProgramFiles", "E:\\Apps");
    host::env::ScopedVar profile("USERPROFILE", "D:\\Home\\me");
    check(table);
    check({{"C:\\windows\\Tovrane", kWindows}, {"E:\\Apps\\Tovrane", kOk}});
}

// The known folders of the profile and of the public profile, as the system
// names them, and names Windows opens as devices.
TEST(ValidateElevatedDirWin32, KnownFoldersOfAProfileAndDeviceNames) {
    namespace kf = host::known_folders;
    const std::optional<std::string> known = "refusing a known folder of a profile";
    const std::optional<std::string> device = "refusing a device name";
    const std::string pictures = kf::path(kf::Id::Pictures).path;
    const std::string music = kf::path(kf::Id::Music).path;
    const std::string public_documents = kf::path(kf::Id::PublicDocuments).path;
    // Where per-user programs install and Screenshots, where Windows makes
    // them (Wine does not know these two).
    const std::string programs = host::winpath::join(kf::path(kf::Id::LocalAppData).path, "Programs");
    const std::string screenshots = host::winpath::join(pictures, "Screenshots");
    check({
        {pictures, known},
        {music + "\\", known},
        {public_documents, known},
        {programs, known},
        {screenshots, known},
        {pictures + "\\Tovrane", kOk},
        {programs + "\\Tovrane", kOk},
        {"C:\\Tov13\\conin$", device},
        {"C:\\Tovrane\\CON", device},
        {"C:\\Tovrane\\nul.txt", device},
        {"C:\\Tovrane\\Lpt1\\x", device},
        {"C:\\Tovrane\\COM10", kOk},
    });
}

}  // namespace

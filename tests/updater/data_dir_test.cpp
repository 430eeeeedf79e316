#include "updater/data_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/scoped_var.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using host::env::ScopedVar;

// The Linux form of a value that is not valid Unicode: an unpaired
// surrogate encoded as if it were a character.
const std::string kInvalid = "C:\\bad\xED\xA0\x80";

// Sets a variable to kInvalid's value. The Windows environment is UTF-16 and
// holds the unpaired surrogate itself, which no UTF-8 text can name.
void set_invalid(const char* name) {
#ifdef _WIN32
    const std::string narrow(name);
    ::SetEnvironmentVariableW(std::wstring(narrow.begin(), narrow.end()).c_str(), L"C:\\bad\xD800");
#else
    host::env::set(name, kInvalid);
#endif
}

struct DataDirCase {
    const char* name;
    std::optional<std::string> data_dir;
    std::optional<std::string> app_data;
    std::string expected;
};

class DataDirTable : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(DataDirTable, ResolvesFromTheEnvironment) {
    const auto& c = GetParam();
    ScopedVar data("TOVRANE_DATA_DIR", c.data_dir);
    ScopedVar app("APPDATA", c.app_data);
    if (c.data_dir == kInvalid)
        set_invalid("TOVRANE_DATA_DIR");
    if (c.app_data == kInvalid)
        set_invalid("APPDATA");
    EXPECT_EQ(updater::resolve_data_dir(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DataDirTable,
    ::testing::Values(DataDirCase{"OverrideWins", "D:\\SuiteData", "C:\\Users\\a\\AppData\\Roaming",
                                  "D:\\SuiteData"},
                      DataDirCase{"OverrideWithoutAppData", "D:\\SuiteData", std::nullopt, "D:\\SuiteData"},
                      DataDirCase{"OverrideTakenAsWritten", "rel\\data\\", std::nullopt, "rel\\data\\"},
                      DataDirCase{"EmptyOverrideIgnored", "", "C:\\Users\\a\\AppData\\Roaming",
                                  "C:\\Users\\a\\AppData\\Roaming\\tovrane"},
                      DataDirCase{"InvalidOverrideIgnored", kInvalid, "C:\\R", "C:\\R\\tovrane"},
                      DataDirCase{"AppData", std::nullopt, "C:\\Users\\a\\AppData\\Roaming",
                                  "C:\\Users\\a\\AppData\\Roaming\\tovrane"},
                      DataDirCase{"AppDataEndingInSeparator", std::nullopt, "C:\\R\\", "C:\\R\\tovrane"},
                      DataDirCase{"AppDataBareDrive", std::nullopt, "C:", "C:tovrane"},
                      DataDirCase{"EmptyAppDataIsRelative", std::nullopt, "", "tovrane"},
                      DataDirCase{"NoAppData", std::nullopt, std::nullopt, ".\\tovrane"},
                      DataDirCase{"InvalidAppDataCountsAsUnset", std::nullopt, kInvalid, ".\\tovrane"},
                      DataDirCase{"BothInvalid", kInvalid, kInvalid, ".\\tovrane"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataDir, AChangeBetweenCallsTakesEffect) {
    ScopedVar data("TOVRANE_DATA_DIR", std::nullopt);
    ScopedVar app("APPDATA", "C:\\One");
    EXPECT_EQ(updater::resolve_data_dir(), "C:\\One\\tovrane");
    host::env::set("APPDATA", "C:\\Two");
    EXPECT_EQ(updater::resolve_data_dir(), "C:\\Two\\tovrane");
    host::env::set("TOVRANE_DATA_DIR", "D:\\X");
    EXPECT_EQ(updater::resolve_data_dir(), "D:\\X");
    host::env::unset("TOVRANE_DATA_DIR");
    host::env::unset("APPDATA");
    EXPECT_EQ(updater::resolve_data_dir(), ".\\tovrane");
}

TEST(DataDir, IsNeverCreated) {
    fixtures::TempHost host;
    ScopedVar data("TOVRANE_DATA_DIR", host.path("suite-data"));
    EXPECT_EQ(updater::resolve_data_dir(), host.path("suite-data"));
    EXPECT_FALSE(std::filesystem::exists(host.drive_c() / "suite-data"));
}

class GuiExe : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(folder()); }
    std::filesystem::path folder() const { return host_.drive_c() / "app"; }
    std::string app(std::string_view name = "") const {
        return host_.path(name.empty() ? "app" : "app\\" + std::string(name));
    }
    void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

    fixtures::TempHost host_;
};

TEST_F(GuiExe, PrefersTheFirstNameAndIgnoresFolders) {
    EXPECT_EQ(updater::find_gui_exe(app()), std::nullopt);
    touch(folder() / "Tovrane.exe");
    EXPECT_EQ(updater::find_gui_exe(app()), app("Tovrane.exe"));
    // A folder named like the first candidate does not count.
    std::filesystem::create_directory(folder() / "tovrane-gui.exe");
    EXPECT_EQ(updater::find_gui_exe(app() + "\\"), app("Tovrane.exe"));
    std::filesystem::remove(folder() / "tovrane-gui.exe");
    touch(folder() / "tovrane-gui.exe");
    EXPECT_EQ(updater::find_gui_exe(app()), app("tovrane-gui.exe"));
    EXPECT_EQ(updater::find_gui_exe(host_.path("missing")), std::nullopt);
}

#ifdef _WIN32
// Wine cannot make links from a Windows program (CreateSymbolicLinkW creates
// nothing): the links are made from the Linux side before each run
// (tests/windows/make-links.sh), one folder for each outcome.
TEST_F(GuiExe, FollowsLinks) {
    std::string links = host::env::get_text("TOVRANE_TEST_LINKS").value_or("");
    ASSERT_FALSE(links.empty());
    for (char& c : links) c = c == '/' ? '\\' : c;
    // A link to a folder and a dangling link do not count; a link to a file does.
    EXPECT_EQ(updater::find_gui_exe(links + "\\gui-none"), std::nullopt);
    EXPECT_EQ(updater::find_gui_exe(links + "\\gui-file"), links + "\\gui-file\\Tovrane.exe");
}
#else
TEST_F(GuiExe, FollowsLinks) {
    touch(host_.drive_c() / "real.exe");
    std::filesystem::create_directory(host_.drive_c() / "real-dir");
    // A link to a folder and a dangling link do not count; a link to a file does.
    std::filesystem::create_directory_symlink(host_.drive_c() / "real-dir", folder() / "tovrane-gui.exe");
    std::filesystem::create_symlink(host_.drive_c() / "gone.exe", folder() / "Tovrane.exe");
    EXPECT_EQ(updater::find_gui_exe(app()), std::nullopt);
    std::filesystem::remove(folder() / "Tovrane.exe");
    std::filesystem::create_symlink(host_.drive_c() / "real.exe", folder() / "Tovrane.exe");
    EXPECT_EQ(updater::find_gui_exe(app()), app("Tovrane.exe"));
}
#endif

TEST(DataDir, DefaultLanguage) {
    EXPECT_EQ(updater::default_language(), "en");
}

}  // namespace

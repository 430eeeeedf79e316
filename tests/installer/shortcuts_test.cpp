/*
 * Checks how the installer finds the desktop and Start Menu folders, and which shortcuts an
 * uninstall deletes. The first test walks the lookup down its chain: the known-folder API, then an
 * environment variable, then an error. The ShortcutRemoval tests write .lnk files into a temporary
 * host, call remove_shortcuts with an install folder, and compare both the disk and the
 * "[Shortcut]" log lines with what is expected. The log capture lasts for a whole test, so lines
 * from earlier calls in the same test are still in it.
 */
#include "installer/suite/shortcuts.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/known_folder_failure.hpp"
#include "host/lnk_file.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/native.hpp"
#include "host/scoped_var.hpp"
#include "uninstall_support.hpp"

namespace {

namespace nfs = std::filesystem;
using host::known_folders::Id;
using host::known_folders::ScopedFailure;
using host::log::Level;

// Built from the account name of the effective user, not from USERPROFILE, because the tests below
// change and unset that variable. The user running the tests needs a passwd entry.
std::string profile() {
    return std::string("C:\\users\\") + getpwuid(geteuid())->pw_name;
}

// The steps depend on their order: the API answers first, then it is made to fail while the
// variables are set, and last the variables go too.
TEST(ShortcutFolders, KnownFolderFirstThenTheEnvironmentThenTheError) {
    fixtures::TempHost host;
    host::log::Capture log;
    EXPECT_EQ(installer::desktop_dir().path, profile() + "\\Desktop");
    EXPECT_TRUE(log.contains(Level::Debug, "[Shortcut] Desktop path (API): " + profile() + "\\Desktop"));
    EXPECT_EQ(installer::start_menu_programs_dir().path,
              profile() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");

    // Both failures hold until the test ends. The codes come back as eight hex digits, so 1 has to
    // read 0x00000001.
    ScopedFailure desktop(Id::Desktop, 0x80004005);
    ScopedFailure programs(Id::Programs, 1);
    EXPECT_EQ(installer::known_folder_path(Id::Desktop).error,
              "SHGetKnownFolderPath failed: HRESULT 0x80004005");
    EXPECT_EQ(installer::known_folder_path(Id::Programs).error,
              "SHGetKnownFolderPath failed: HRESULT 0x00000001");
    {
        // D:\Me is not the real profile, so a path below it can only have come from the variables.
        host::env::ScopedVar p("USERPROFILE", "D:\\Me");
        host::env::ScopedVar a("APPDATA", "D:\\Me\\Roaming");
        EXPECT_EQ(installer::desktop_dir().path, "D:\\Me\\Desktop");
        EXPECT_EQ(installer::start_menu_programs_dir().path,
                  "D:\\Me\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    }
    // The repeated function name is expected: the fallback puts its own prefix before the error
    // text that known_folder_path returned.
    EXPECT_TRUE(
        log.contains(Level::Warn,
                     "[Shortcut] SHGetKnownFolderPath(Desktop) failed: SHGetKnownFolderPath failed: HRESULT "
                     "0x80004005, falling back to USERPROFILE"));
    EXPECT_TRUE(
        log.contains(Level::Warn,
                     "[Shortcut] SHGetKnownFolderPath(Programs) failed: SHGetKnownFolderPath failed: HRESULT "
                     "0x00000001, falling back to APPDATA"));
    host::env::unset("USERPROFILE");
    host::env::unset("APPDATA");
    EXPECT_EQ(installer::desktop_dir().error, "Could not determine Desktop path");
    EXPECT_EQ(installer::start_menu_programs_dir().error, "Could not determine Start Menu path");
    // No guard object restores these two. The checks above are EXPECT, which carry on after a
    // failure, so these lines are still reached.
    host::env::reset("USERPROFILE");
    host::env::reset("APPDATA");
}

class ShortcutRemoval : public ::testing::Test {
  protected:
    // Saves a shortcut whose folder may not exist yet. Only the target matters to the tests; the
    // fourth member is derived from it and the others stay empty.
    void lnk(const std::string& path, const std::string& target) {
        nfs::create_directories(host::to_native(path).parent_path());
        host::lnk::save(path, host::lnk::Shortcut{target, "", "", target + ",0", ""});
    }
    // symlink_status does not follow links, so a link whose target is gone still counts as there.
    bool there(const std::string& path) { return nfs::exists(nfs::symlink_status(host::to_native(path))); }
    // Keeps the order of logging and drops other messages, such as those of the folder lookup, so
    // a test can compare the full list of outcomes.
    std::vector<std::string> shortcut_lines() const {
        std::vector<std::string> out;
        for (const auto& e : log_.events()) {
            if (e.message.starts_with("[Shortcut] removed|") || e.message.starts_with("[Shortcut] kept|"))
                out.push_back(e.message);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the log capture ends before the host it was
    // recording.
    fixtures::TempHost host_;
    host::log::Capture log_;
    const std::string desktop_ = profile() + "\\Desktop";
    const std::string programs_ = profile() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
};

// A shortcut goes only if both its name and its target's folder fit. The folder is compared
// without regard to case and as a whole name: Tovrane2 begins with Tovrane but is kept.
TEST_F(ShortcutRemoval, RemovesOnlyThisInstallsShortcutsAndEmptySuiteFolders) {
    lnk(desktop_ + "\\Tovrane.lnk", "C:\\GAMES\\tovrane\\tovrane-gui.exe");    // this install, other case
    lnk(desktop_ + "\\토브레인.lnk", "C:\\Games\\Tovrane2\\tovrane-gui.exe");  // a sibling folder
    lnk(desktop_ + "\\Other.lnk", "C:\\Games\\Tovrane\\tovrane-gui.exe");      // not one of ours by name
    lnk(programs_ + "\\Tovrane\\Tovrane.lnk", "C:\\Games\\Tovrane\\tovrane-gui.exe");  // alone: folder goes
    lnk(programs_ + "\\トヴレイン\\トヴレイン.lnk", "C:\\Games\\Tovrane\\Tovrane.exe");
    uninstall_test::touch(host::to_native(programs_ + "\\トヴレイン\\notes.txt"));  // keeps its folder
    uninstall_test::touch(host::to_native(programs_ + "\\토브레인\\.hidden"));      // only a hidden file
    // An empty file is no readable shortcut. It gets neither a removed nor a kept line, and the
    // other shortcuts are still handled.
    uninstall_test::touch(host::to_native(desktop_ + "\\broken.lnk"));

    // The trailing backslash must not spoil the match with targets such as
    // C:\Games\Tovrane\Tovrane.exe.
    installer::remove_shortcuts("C:\\Games\\Tovrane\\");

    EXPECT_FALSE(there(desktop_ + "\\Tovrane.lnk"));
    EXPECT_TRUE(there(desktop_ + "\\토브레인.lnk"));
    EXPECT_TRUE(there(desktop_ + "\\Other.lnk"));
    EXPECT_FALSE(there(programs_ + "\\Tovrane"));
    EXPECT_FALSE(there(programs_ + "\\トヴレイン\\トヴレイン.lnk"));
    EXPECT_TRUE(there(programs_ + "\\トヴレイン\\notes.txt"));
    EXPECT_TRUE(there(programs_ + "\\토브레인\\.hidden"));
    // Comparing the whole list also fixes the order: desktop first, then the Start Menu folders,
    // with a shortcut before the folder that held it. A kept shortcut shows its target after a
    // second bar; a kept folder has none. Other.lnk is absent because its name already rules it
    // out.
    EXPECT_EQ(shortcut_lines(),
              (std::vector<std::string>{
                  "[Shortcut] removed|" + desktop_ + "\\Tovrane.lnk",
                  "[Shortcut] kept|" + desktop_ + "\\토브레인.lnk|C:\\Games\\Tovrane2\\tovrane-gui.exe",
                  "[Shortcut] removed|" + programs_ + "\\Tovrane\\Tovrane.lnk",
                  "[Shortcut] removed|" + programs_ + "\\Tovrane",
                  "[Shortcut] kept|" + programs_ + "\\토브레인",
                  "[Shortcut] removed|" + programs_ + "\\トヴレイン\\トヴレイン.lnk",
                  "[Shortcut] kept|" + programs_ + "\\トヴレイン",
              }));
}

TEST_F(ShortcutRemoval, QuotesInPathsAndEmptyOrSlashedFoldersMatchNothingElse) {
    // A folder holding both kinds of single quote: it reaches the script through
    // the environment, never as script text, and comes back intact.
    const std::string odd = "C:\\Games\\Tovrane\u2019s 'copy'";
    lnk(desktop_ + "\\Tovrane.lnk", odd + "\\tovrane-gui.exe");
    // If a backslash were simply appended to an empty folder, the resulting prefix "\" would match
    // this share path.
    lnk(desktop_ + "\\토브레인.lnk", "\\\\server\\share\\tovrane-gui.exe");
    installer::remove_shortcuts("");  // matches nothing, not even a share target
    installer::remove_shortcuts("C:/Games/Tovrane\u2019s 'copy'");  // forward slashes: no match
    EXPECT_TRUE(there(desktop_ + "\\Tovrane.lnk"));
    EXPECT_TRUE(there(desktop_ + "\\토브레인.lnk"));
    EXPECT_TRUE(log_.contains(Level::Info,
                              "[Shortcut] kept|" + desktop_ + "\\Tovrane.lnk|" + odd + "\\tovrane-gui.exe"));
    // The same folder with backslashes does match, which shows that the two calls above missed
    // because of their argument and not because of the quotes.
    installer::remove_shortcuts(odd);
    EXPECT_FALSE(there(desktop_ + "\\Tovrane.lnk"));
    EXPECT_TRUE(log_.contains(Level::Info, "[Shortcut] removed|" + desktop_ + "\\Tovrane.lnk"));
}

TEST_F(ShortcutRemoval, NoFoldersStillRunsAndAMissingPowerShellIsOneWarning) {
    // With the API failing and both variables unset, neither folder can be found. The removal must
    // then finish without outcomes and without the warning that belongs to a failed start.
    ScopedFailure desktop(Id::Desktop, 0x80004005);
    ScopedFailure programs(Id::Programs, 0x80004005);
    host::env::unset("USERPROFILE");
    host::env::unset("APPDATA");
    installer::remove_shortcuts("C:\\Tovrane");
    EXPECT_TRUE(shortcut_lines().empty());
    EXPECT_FALSE(log_.contains(Level::Warn, "[Shortcut] Could not check old shortcuts"));
    // The API failures still hold, so the second call depends on these variables for its folders.
    host::env::reset("USERPROFILE");
    host::env::reset("APPDATA");

    // A System32 "powershell.exe" that cannot be executed stands for one that
    // cannot be started.
    const std::string system32 = "C:\\windows\\System32";
    uninstall_test::touch(host::to_native(system32 + "\\powershell.exe"), "not a program");
    // The file has execute permission, so it is its content that makes the start fail, not its
    // mode.
    nfs::permissions(host::to_native(system32 + "\\powershell.exe"), nfs::perms::owner_all);
    installer::remove_shortcuts("C:\\Tovrane");
    bool warned = false;
    // Only the fixed beginning is compared, since the reason after the colon depends on how the
    // start failed.
    for (const auto& e : log_.events())
        warned |=
            e.level == Level::Warn && e.message.starts_with("[Shortcut] Could not check old shortcuts: ");
    EXPECT_TRUE(warned);
}

}  // namespace

/*
 * Checks the guard that decides whether a folder may be removed, and the forced removal itself, on
 * a temporary host that gives Windows paths a place on disk. The guard tests run tables of paths,
 * environment variables and links through check_removal_allowed, which returns the reason for a
 * refusal or nullopt. The removal tests hand FakeOps to force_remove_dir, which simulates failures
 * and counts pauses without sleeping, and then look at what is left on disk. The last test calls
 * host::fs::remove_tree directly to pin the behaviour of a single plain removal.
 */
#include "installer/suite/removal.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/scoped_var.hpp"

namespace {

namespace nfs = std::filesystem;
using installer::check_removal_allowed;

// Built from the account name of the effective user and not from USERPROFILE, so it keeps its
// value when a test points that variable elsewhere.
std::string profile() {
    return std::string("C:\\users\\") + getpwuid(geteuid())->pw_name;
}

// The parent folders come first because ofstream does not create them. An existing file is
// overwritten.
void touch(const nfs::path& p, std::string_view text = "x") {
    nfs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(RemovalGuard, RefusesWhatMustNeverGo) {
    fixtures::TempHost host;
    const std::string me = profile();
    // The expected value for a path that may go: an empty optional, meaning no reason to refuse.
    const std::optional<std::string> ok;
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {"Tovrane", "not an absolute path"},
        {"C:Tovrane", "not an absolute path"},
        {"", "not an absolute path"},
        {"C:\\Tovrane\\..\\users", "the path holds . or .."},
        {"C:\\", "a drive or share root"},
        {"D:/", "a drive or share root"},
        {"\\\\server\\share\\", "a drive or share root"},
        {"\\\\?\\C:\\", "a drive or share root"},
        {me, "it is the user profile"},
        {me + "\\Desktop", "it is the Desktop folder"},
        {me + "\\documents\\", "it is the Documents folder"},
        {me + "\\Downloads", "it is the Downloads folder"},
        {me + "\\AppData\\Roaming", "it is APPDATA"},
        {me + "\\AppData\\Local", "it is LOCALAPPDATA"},
        {me + "\\AppData\\Local\\Temp", "it is the temporary folder"},
        {me + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
         "it is the Start-menu Programs folder"},
        {"c:/program files", "it is Program Files"},
        {"C:\\Program Files (x86)", "it is Program Files (x86)"},
        {"\\\\?\\C:\\WINDOWS", "it is the Windows folder"},
        {"C:\\users", "it is the Users folder"},
        {me + "\\AppData", "it holds APPDATA"},
        {"C:\\Tovrane", ok},
        {"C:\\Program Files\\Tovrane", ok},
        {me + "\\AppData\\Roaming\\tovrane", ok},
        {me + "\\AppData\\Local\\Temp\\tovrane-installer", ok},
        {"D:\\Games\\Tovrane", ok},
    };
    // The brackets keep the row with the empty path readable in a failure message.
    for (const auto& [path, reason] : table)
        EXPECT_EQ(check_removal_allowed(path), reason) << "[" << path << "]";
}

TEST(RemovalGuard, FollowsTheEnvironmentAndLinks) {
    fixtures::TempHost host;
    host::env::ScopedVar appdata("APPDATA", "D:\\Roaming");
    EXPECT_EQ(check_removal_allowed("D:\\Roaming"), "it is APPDATA");
    EXPECT_EQ(check_removal_allowed("d:\\"), "a drive or share root");

    // A link to the profile (or to a folder above it) is refused like the
    // profile; a link to an ordinary folder is not.
    const nfs::path me = host::to_native(profile());
    nfs::create_directories(me);
    nfs::create_directories(host.drive_c() / "Tovrane");
    nfs::create_directory_symlink(me, host.drive_c() / "Tovrane" / "home");
    nfs::create_directory_symlink(me.parent_path(), host.drive_c() / "Tovrane" / "users");
    nfs::create_directory_symlink(host.drive_c() / "Tovrane", host.drive_c() / "Other");
    // As written, these paths would pass. The refusal comes from the folder the link leads to,
    // which the added "(through a link)" tells the reader.
    EXPECT_EQ(check_removal_allowed("C:\\Tovrane\\home"), "it is the user profile (through a link)");
    EXPECT_EQ(check_removal_allowed("C:\\Tovrane\\users"), "it is the Users folder (through a link)");
    EXPECT_EQ(check_removal_allowed("C:\\Other"), std::nullopt);

    // The capture has to exist before the call to see its warning. The removal consults the guard
    // first, so a refusal leaves the folder in place, reports failure and logs the path with the
    // guard's reason.
    host::log::Capture log;
    EXPECT_FALSE(installer::force_remove_dir(profile()).ok());
    EXPECT_TRUE(nfs::exists(me));
    EXPECT_TRUE(log.contains(host::log::Level::Warn,
                             "[Uninstall] Refusing to remove " + profile() + ": it is the user profile"));
}

// The guard refuses what the elevated folder creation refuses (one list of
// the system's folders) and every folder above them: a modules or data
// folder taken from the environment never empties the system.
TEST(RemovalGuard, RefusesTheSystemsFoldersAndEveryFolderAboveThem) {
    fixtures::TempHost host;
    // The prefix is the host's native root turned into a Windows path, so the row that uses it
    // tests the folder this run really lives in.
    const std::string prefix = host::from_native(host.root());
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {"Z:\\etc", "it is the system folder Z:\\etc"},
        {"Z:\\usr", "it is the system folder Z:\\usr"},
        {"Z:\\usr\\share", "it lies inside the system folder Z:\\usr"},
        {"Z:\\boot", "it is the system folder Z:\\boot"},
        {"Z:\\bin", "it is the system folder Z:\\bin"},
        {"Z:\\home", "it is the system folder Z:\\home"},
        {"Z:\\home\\alice", "it is a profile in the system folder Z:\\home"},
        {"Z:\\root", "it is the system folder Z:\\root"},
        {"Z:\\var", "it is the system folder Z:\\var"},
        {"Z:\\opt", "it is the system folder Z:\\opt"},
        {"C:\\ProgramData", "it is ProgramData"},
        {"c:\\users\\Public", "it is the public profile"},
        {"C:\\users\\Guest", "it is a profile in the Users folder"},
        {"C:\\Windows\\Temp\\x", "it lies inside the Windows folder"},
        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp",
         "it is the common Startup folder"},
        {"C:\\ProgramData\\Microsoft", "it holds the common Start menu"},
        {prefix, "it is the host prefix"},
        {"Z:\\opt\\tovrane\\modules", std::nullopt},
        {"Z:\\home\\alice\\tovrane", std::nullopt},
        {"C:\\ProgramData\\Tovrane", std::nullopt},
    };
    for (const auto& [path, reason] : table)
        EXPECT_EQ(check_removal_allowed(path), reason) << "[" << path << "]";
}

// The profile's folders are protected under both spellings: the known
// folder's and the one derived from USERPROFILE (a redirected folder, or a
// variable that names another profile, must not open either).
TEST(RemovalGuard, RefusesTheProfilesFoldersUnderBothSpellings) {
    fixtures::TempHost host;
    // The variable now names another profile than the account's, so C:\Users\a and `me` are two
    // separate trees and the table has rows for both.
    host::env::ScopedVar var("USERPROFILE", "C:\\Users\\a");
    const std::string me = profile();
    // An exact match wins over a containing one. Going up from the Start menu, the folder itself
    // gives "it is", Windows and Microsoft above it give "it holds", and Roaming, which holds it
    // too, is named by its own "it is APPDATA".
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {"C:\\Users\\a", "it is the user profile"},
        {"C:\\Users\\a\\Desktop", "it is the Desktop folder"},
        {"C:\\Users\\a\\Documents", "it is the Documents folder"},
        {"C:\\Users\\a\\Downloads", "it is the Downloads folder"},
        {"C:\\Users\\a\\AppData\\Roaming", "it is APPDATA"},
        {"C:\\Users\\a\\AppData\\Local", "it is LOCALAPPDATA"},
        {"C:\\Users\\a\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
         "it is the Start-menu Programs folder"},
        {"C:\\Users\\a\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu", "it is the Start menu"},
        {"C:\\Users\\a\\AppData\\Roaming\\Microsoft\\Windows", "it holds the Start menu"},
        {"C:\\Users\\a\\AppData\\Roaming\\Microsoft", "it holds the Start menu"},
        {me + "\\Desktop", "it is the Desktop folder"},
        {me + "\\AppData\\Roaming\\Microsoft", "it holds the Start menu"},
        {"C:\\Users\\a\\AppData\\Roaming\\tovrane", std::nullopt},
    };
    for (const auto& [path, reason] : table)
        EXPECT_EQ(check_removal_allowed(path), reason) << "[" << path << "]";
}

// Every known folder of the profile and of the public profile is refused,
// and every folder above one, under the known folder's spelling and the
// environment's (USERPROFILE, PUBLIC, APPDATA): an uninstaller left in
// Pictures must not take Pictures. A folder inside one may go.
TEST(RemovalGuard, RefusesEveryKnownFolderOfTheProfileAndOfThePublicProfile) {
    fixtures::TempHost host;
    // The three variables point at drives D: and E:, so the rows there can match only through the
    // environment, while those under `me` must match through the known folders.
    host::env::ScopedVar profile_var("USERPROFILE", "D:\\Profiles\\a");
    host::env::ScopedVar public_var("PUBLIC", "D:\\Shared");
    host::env::ScopedVar appdata_var("APPDATA", "E:\\Roaming");
    const std::string me = profile();
    const std::optional<std::string> ok;
    // A folder inside a protected one can be protected in its own right: Pictures\Tovrane may go,
    // Pictures\Screenshots may not, and Pictures\Screenshots\Tovrane may again. Where a folder
    // holds several protected ones the text names just one: Local\Microsoft holds both INetCache
    // and the Cookies folder and is refused for the latter. A change in the order of the guard's
    // list could therefore alter a text here without altering the decision.
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {me + "\\Pictures", "it is the Pictures folder"},
        {me + "\\music\\", "it is the Music folder"},
        {me + "\\Videos", "it is the Videos folder"},
        {me + "\\Saved Games", "it is the Saved Games folder"},
        {me + "\\Favorites", "it is the Favorites folder"},
        {me + "\\Contacts", "it is the Contacts folder"},
        {me + "\\Links", "it is the Links folder"},
        {me + "\\Searches", "it is the Searches folder"},
        {me + "\\3D Objects", "it is the 3D Objects folder"},
        {me + "\\AppData\\LocalLow", "it is the LocalLow folder"},
        {me + "\\AppData\\Roaming\\Microsoft\\Windows\\SendTo", "it is the SendTo folder"},
        {me + "\\AppData\\Roaming\\Microsoft\\Windows\\Templates", "it is the Templates folder"},
        {"C:\\users\\Public\\Documents", "it is the public Documents folder"},
        {"C:\\users\\Public\\Music", "it is the public Music folder"},
        {"C:\\users\\Public\\Pictures", "it is the public Pictures folder"},
        {"C:\\users\\Public\\Videos", "it is the public Videos folder"},
        {"C:\\users\\Public\\Desktop", "it is the public Desktop folder"},
        {"C:\\users\\Public\\Downloads", "it is the public Downloads folder"},
        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu", "it is the common Start menu"},
        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
         "it is the common Start-menu Programs folder"},
        // The rest of the catalogue: where per-user programs install, and
        // the folders the shell and other programs keep.
        {me + "\\AppData\\Local\\Programs", "it is the user's Programs folder"},
        {me + "\\AppData\\Local\\Programs\\Common", "it is the user's Common Files folder"},
        {me + "\\Pictures\\Screenshots", "it is the Screenshots folder"},
        {me + "\\Pictures\\Camera Roll", "it is the Camera Roll folder"},
        {me + "\\Pictures\\Saved Pictures", "it is the Saved Pictures folder"},
        {me + "\\AppData\\Roaming\\Microsoft\\Windows\\Recent", "it is the Recent Items folder"},
        {me + "\\AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts",
         "it is the Network Shortcuts folder"},
        {me + "\\AppData\\Local\\Microsoft\\Windows\\INetCache", "it is the Temporary Internet Files folder"},
        {me + "\\AppData\\Local\\Microsoft", "it holds the Cookies folder"},
        {"C:\\users\\Public\\AccountPictures", "it is the public Account Pictures folder"},
        {"C:\\ProgramData\\Microsoft\\Windows\\Templates", "it is the common Templates folder"},
        {"C:\\Program Files\\Common Files", "it is Common Files"},
        // The environment's spellings.
        {"D:\\Profiles\\a\\Pictures", "it is the Pictures folder"},
        {"D:\\Profiles\\a\\Saved Games", "it is the Saved Games folder"},
        {"D:\\Profiles", "it holds the user profile"},
        {"D:\\Shared", "it is the public profile"},
        {"D:\\Shared\\Documents", "it is the public Documents folder"},
        {"D:\\Shared\\Music", "it is the public Music folder"},
        {"E:\\Roaming\\Microsoft\\Windows\\SendTo", "it is the SendTo folder"},
        {"E:\\Roaming\\Microsoft\\Windows\\Start Menu", "it is the Start menu"},
        {"E:\\Roaming\\Microsoft\\Windows\\Cookies", "it is the Cookies folder"},
        {"D:\\Profiles\\a\\AppData\\Local\\Programs", "it is the user's Programs folder"},
        {"D:\\Shared\\AccountPictures", "it is the public Account Pictures folder"},
        // A new folder inside one is the user's own.
        {me + "\\Pictures\\Tovrane", ok},
        {me + "\\AppData\\Local\\Programs\\Tovrane", ok},
        {me + "\\Pictures\\Screenshots\\Tovrane", ok},
        {"C:\\Program Files\\Common Files\\Tovrane", ok},
        {"C:\\users\\Public\\Documents\\Tovrane", ok},
        {"D:\\Shared\\Music\\Tovrane", ok},
        {"D:\\Profiles\\a\\Videos\\Tovrane", ok},
    };
    for (const auto& [path, reason] : table)
        EXPECT_EQ(check_removal_allowed(path), reason) << "[" << path << "]";
}

// Counts the pauses and makes one file behave as if another process held it open.
struct FakeOps {
    // Nothing in here resets the count, so a test that uses one FakeOps for several removals sees
    // their sum.
    int waits = 0;
    std::string locked;       // Windows path of the "open" file
    bool fail_first = false;  // the first tree removal fails without removing anything
    // The lambdas hold `this`, so the FakeOps must outlive the operations it returns. Whatever is
    // not made to fail goes to the real operations, so the disk shows the true outcome. The order
    // is that of the RemovalOps members: tree, file, pause.
    installer::RemovalOps ops() {
        auto real = installer::default_removal_ops();
        return installer::RemovalOps{
            [this, real](std::string_view p) {
                // exchange clears the flag as it reads it, so one tree removal fails and the next
                // ones go through.
                if (std::exchange(fail_first, false))
                    throw host::OsError(EACCES);
                const std::string path(p);
                // A tree is blocked if it is the locked file or lies above it. The added separator
                // keeps a folder C:\Tovrane\bi from matching C:\Tovrane\bin\tovrane-core.exe. The
                // comparison is exact, so `locked` needs the same case and backslashes as the
                // paths the removal passes in. The check runs before the real call, so a blocked
                // tree loses nothing.
                if (!locked.empty() && (locked == path || locked.starts_with(path + "\\")))
                    throw host::OsError(EBUSY);
                real.remove_tree(p);
            },
            [this, real](std::string_view p) {
                if (p == locked)
                    throw host::OsError(EBUSY);
                real.remove_file(p);
            },
            [this](std::chrono::milliseconds d) {
                // Checks the length of the pause in place of sleeping through it.
                EXPECT_EQ(d.count(), 500);
                ++waits;
            },
        };
    }
};

TEST(ForceRemoveDir, RemovesReadOnlyFilesAndNestedFoldersButNeverFollowsLinks) {
    fixtures::TempHost host;
    const nfs::path root = host.drive_c() / "Tovrane";
    touch(root / "tovrane-core.exe");
    touch(root / "a" / "b" / "c" / "deep.txt");
    touch(root / "a" / "ro.txt");
    host::fs::set_readonly("C:\\Tovrane\\a\\ro.txt", true);
    ASSERT_TRUE(host::fs::is_readonly("C:\\Tovrane\\a\\ro.txt"));
    // Outside folders reached through links inside the tree.
    touch(host.drive_c() / "Keep" / "precious.txt");
    touch(host.drive_c() / "KeepFile.txt");
    // One link leads to a folder and one to a file, at different depths, so both kinds are met
    // inside the tree.
    nfs::create_directory_symlink(host.drive_c() / "Keep", root / "a" / "to-keep");
    nfs::create_symlink(host.drive_c() / "KeepFile.txt", root / "file-link");

    FakeOps fake;
    // No lock is set, so the failures come from the real read-only file. The folder "b" has none
    // inside it and adds no pause.
    EXPECT_EQ(installer::force_remove_dir("C:\\Tovrane", fake.ops()), std::nullopt);
    EXPECT_EQ(fake.waits, 2);  // the read-only file stopped the first removal of the tree and of "a"
    // symlink_status looks at the name itself and does not follow it, so a link left behind would
    // still be found, even one whose target is gone.
    EXPECT_FALSE(nfs::exists(nfs::symlink_status(root)));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Keep" / "precious.txt"));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "KeepFile.txt"));

    // The folder given is itself a link: the link goes, its target stays.
    nfs::create_directory_symlink(host.drive_c() / "Keep", host.drive_c() / "Linked");
    EXPECT_EQ(installer::force_remove_dir("C:\\Linked", fake.ops()), std::nullopt);
    EXPECT_FALSE(nfs::exists(nfs::symlink_status(host.drive_c() / "Linked")));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Keep" / "precious.txt"));

    // After a failed first removal the walk still takes the link as a link.
    touch(root / "ro.txt");
    // Because this failure removes nothing, zz-link is still there when the walk starts, and the
    // walk itself has to deal with it.
    fake.fail_first = true;
    nfs::create_directory_symlink(host.drive_c() / "Keep", root / "zz-link");
    EXPECT_EQ(installer::force_remove_dir("C:\\Tovrane", fake.ops()), std::nullopt);
    EXPECT_FALSE(nfs::exists(nfs::symlink_status(root)));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Keep" / "precious.txt"));
}

TEST(ForceRemoveDir, LeavesALockedFileAndStillSucceeds) {
    fixtures::TempHost host;
    const nfs::path root = host.drive_c() / "Tovrane";
    touch(root / "bin" / "tovrane-core.exe");
    touch(root / "bin" / "other.dll");
    touch(root / "locales" / "en.json");
    touch(root / "readme.txt");
    FakeOps fake;
    // The file sits two levels down, so both Tovrane and bin fail as whole trees, and everything
    // beside the file has to be removed separately.
    fake.locked = "C:\\Tovrane\\bin\\tovrane-core.exe";
    // A file in use is no error to this function, so a caller must not take nullopt as proof that
    // the folder is gone.
    EXPECT_EQ(installer::force_remove_dir("C:\\Tovrane", fake.ops()), std::nullopt);
    EXPECT_TRUE(nfs::exists(root / "bin" / "tovrane-core.exe"));
    EXPECT_FALSE(nfs::exists(root / "bin" / "other.dll"));
    EXPECT_FALSE(nfs::exists(root / "locales"));
    EXPECT_FALSE(nfs::exists(root / "readme.txt"));
    EXPECT_EQ(fake.waits, 2);  // the folder itself and "bin"
}

TEST(ForceRemoveDir, MissingFolderOrFileCountsAsRemoved) {
    fixtures::TempHost host;
    FakeOps fake;
    EXPECT_EQ(installer::force_remove_dir("C:\\Nothing", fake.ops()), std::nullopt);
    // The missing folder first fails like any other removal and costs one pause before it counts
    // as removed.
    EXPECT_EQ(fake.waits, 1);
    touch(host.drive_c() / "file.txt");
    host::fs::set_readonly("C:\\file.txt", true);
    EXPECT_EQ(installer::force_remove_dir("C:\\file.txt", fake.ops()), std::nullopt);
    EXPECT_TRUE(nfs::exists(host.drive_c() / "file.txt"));  // not a folder: left alone
}

TEST(RemoveTree, RefusesReadOnlyFilesAndRemovesLinksAsLinks) {
    fixtures::TempHost host;
    touch(host.drive_c() / "T" / "ro.txt");
    touch(host.drive_c() / "Keep" / "k.txt");
    nfs::create_directory_symlink(host.drive_c() / "Keep", host.drive_c() / "T" / "link");
    host::fs::set_readonly("C:\\T\\ro.txt", true);
    // A plain removal does not clear the read-only flag, unlike force_remove_dir. What is already
    // gone after this failure is not checked, since the link may be removed before or after the
    // file is met.
    EXPECT_THROW(host::fs::remove_tree("C:\\T"), host::OsError);
    host::fs::set_readonly("C:\\T\\ro.txt", false);
    host::fs::remove_tree("C:\\T");
    EXPECT_FALSE(nfs::exists(host.drive_c() / "T"));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Keep" / "k.txt"));
    // At this level a missing folder is an error, while force_remove_dir reports the same case as
    // success.
    EXPECT_THROW(host::fs::remove_tree("C:\\T"), host::OsError);
}

}  // namespace

// What only the Linux backend's folder creation does: owners handed over,
// links made from the Linux side, the emulation's own folders and drives.
// The rest is the secure folder contract (secure_folder_contract_test.cpp).
#include "host/secure_folder.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fixtures/temp_host.hpp"
#include "host/known_folders.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/scoped_var.hpp"

namespace {

namespace nfs = std::filesystem;
namespace sf = host::secure_folder;

std::string me() {
    return getpwuid(geteuid())->pw_name;
}

uid_t owner(const nfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_uid;
}

TEST(SecureFolder, ALinkInTheFolderIsNeverTakenForAFile) {
    fixtures::TempHost host;
    nfs::create_directories(host.drive_c() / "Tovrane/Data");
    std::ofstream(host.drive_c() / "Tovrane/Data/tovrane-core.exe") << "x";
    nfs::create_symlink("tovrane-core.exe", host.drive_c() / "Tovrane/Data/link.exe");
    auto again = sf::create("C:\\Tovrane\\Data");
    ASSERT_EQ(again.clash, sf::Clash::None);
    auto listing = sf::entries(again.folder);
    std::sort(listing.begin(), listing.end(), [](auto& a, auto& b) { return a.name < b.name; });
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].name, "link.exe");
    EXPECT_FALSE(listing[0].is_file);
    EXPECT_EQ(listing[1].name, "tovrane-core.exe");
    EXPECT_TRUE(listing[1].is_file);
}

// The folder checked is the folder granted: swapping a folder on its path for
// a link after the check changes nothing about which folder is handed over.
TEST(SecureFolder, TheGrantGoesToTheFolderThatWasCheckedNeverToItsName) {
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another account needs root";
    fixtures::TempHost host;
    fixtures::TempDir elsewhere;
    nfs::create_directories(elsewhere.path() / "target");
    const auto nobody = sf::find_account("nobody");
    ASSERT_TRUE(nobody);

    auto outcome = sf::create("C:\\race\\a\\target");
    ASSERT_EQ(outcome.clash, sf::Clash::None);
    nfs::rename(host.drive_c() / "race/a", host.drive_c() / "race/checked");
    nfs::create_directory_symlink(elsewhere.path(), host.drive_c() / "race/a");
    sf::grant(outcome.folder, *nobody, false);

    EXPECT_EQ(owner(host.drive_c() / "race/checked/target"), nobody->id);
    EXPECT_NE(owner(elsewhere.path() / "target"), nobody->id);
    EXPECT_NE(owner(elsewhere.path()), nobody->id);
}

// A recursive grant never leaves the folder: not through a link inside it,
// and not through a second name of a file elsewhere.
TEST(SecureFolder, TheTreeGrantStaysInsideTheFolder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another account needs root";
    fixtures::TempHost host;
    fixtures::TempDir outside;
    nfs::create_directories(outside.path() / "dir");
    std::ofstream(outside.path() / "secret") << "x";
    const nfs::path install = host.drive_c() / "Tovrane";
    nfs::create_directories(install / "sub");
    std::ofstream(install / "sub/own") << "y";
    nfs::create_directory_symlink(outside.path() / "dir", install / "sub/dirlink");
    nfs::create_symlink(outside.path() / "secret", install / "filelink");
    nfs::create_hard_link(outside.path() / "secret", install / "hardlink");
    const auto nobody = sf::find_account("nobody");
    ASSERT_TRUE(nobody);

    auto outcome = sf::create("C:\\Tovrane");
    ASSERT_EQ(outcome.clash, sf::Clash::None);
    sf::grant(outcome.folder, *nobody, true);
    EXPECT_EQ(owner(install), nobody->id);
    EXPECT_EQ(owner(install / "sub"), nobody->id);
    EXPECT_EQ(owner(install / "sub/own"), nobody->id);
    EXPECT_NE(owner(install / "filelink"), nobody->id);  // the link itself is left too
    EXPECT_NE(owner(outside.path() / "dir"), nobody->id);
    EXPECT_NE(owner(outside.path() / "secret"), nobody->id);

    // Without the tree only the folder itself changes hands.
    nfs::create_directories(host.drive_c() / "Other/inner");
    auto other = sf::create("C:\\Other");
    sf::grant(other.folder, *nobody, false);
    EXPECT_EQ(owner(host.drive_c() / "Other"), nobody->id);
    EXPECT_NE(owner(host.drive_c() / "Other/inner"), nobody->id);
}

mode_t mode_of(const nfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The emulation's access list is the mode: with write for group or others
// (or a named entry of an access list, which the group bits mask) another
// account may change the folder. A folder made for an account gets none of that, whatever the
// umask allows, and protect() takes it away from one that has it, leaving
// the owner's own bits alone.
TEST(SecureFolder, NoWriteForGroupOrOthersOnAFolderMadeOrProtected) {
    fixtures::TempHost host;
    const mode_t old_mask = ::umask(0);
    const sf::Account mine = sf::this_account();
    auto made = sf::create("C:\\Open\\Tovrane", std::nullopt, &mine);
    auto plain = sf::create("C:\\Plain");
    ::umask(old_mask);
    ASSERT_EQ(made.clash, sf::Clash::None);
    EXPECT_EQ(mode_of(host.drive_c() / "Open/Tovrane"), 0755);
    // Parents on the way, and folders made for nobody, are made as before.
    EXPECT_EQ(mode_of(host.drive_c() / "Open"), 0777);
    EXPECT_EQ(mode_of(host.drive_c() / "Plain"), 0777);

    struct Case {
        mode_t before, after;
    } const table[] = {{0777, 0755}, {0775, 0755}, {0757, 0755}, {0570, 0550}, {0700, 0700}, {0555, 0555}};
    for (const auto& [before, after] : table) {
        ::chmod((host.drive_c() / "Plain").c_str(), before);
        sf::protect(plain.folder, mine);
        EXPECT_EQ(mode_of(host.drive_c() / "Plain"), after) << std::oct << before;
    }
    // The elevated grant leaves the same: the account's own, nobody else's.
    ::chmod((host.drive_c() / "Plain").c_str(), 0777);
    nfs::create_directories(host.drive_c() / "Plain/sub");
    ::chmod((host.drive_c() / "Plain/sub").c_str(), 0777);
    sf::grant(plain.folder, mine, true);
    EXPECT_EQ(mode_of(host.drive_c() / "Plain"), 0755);
    EXPECT_EQ(mode_of(host.drive_c() / "Plain/sub"), 0755);
}

// The owner that counts: this process's account or root, or the account a
// folder is made for. Another account's folder is not trusted, by handle or
// by path.
TEST(SecureFolder, AnotherAccountsFolderIsNotTrusted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another account (nobody) needs root to make";
    fixtures::TempHost host;
    const auto nobody = sf::find_account("nobody");
    ASSERT_TRUE(nobody);
    nfs::create_directories(host.drive_c() / "Theirs");
    ASSERT_EQ(::chown((host.drive_c() / "Theirs").c_str(), static_cast<uid_t>(nobody->id), -1), 0);
    auto theirs = sf::create("C:\\Theirs");
    ASSERT_EQ(theirs.clash, sf::Clash::None);
    EXPECT_FALSE(theirs.created);
    EXPECT_FALSE(sf::owned_by_trusted(theirs.folder));
    EXPECT_FALSE(sf::owned_by_trusted("C:\\Theirs"));
    // For nobody it is its own.
    EXPECT_TRUE(sf::owned_by_trusted(theirs.folder, *nobody));
    // A link to it by path is no folder; root's own folder is trusted.
    nfs::create_directory_symlink(host.drive_c() / "Theirs", host.drive_c() / "Link");
    EXPECT_FALSE(sf::owned_by_trusted("C:\\Link"));
    nfs::create_directories(host.drive_c() / "Mine");
    EXPECT_TRUE(sf::owned_by_trusted("C:\\Mine"));
}

// One list answers the elevated creation and the removal guard alike.
TEST(SecureFolder, MatchByNameAsWindowsResolvesThePath) {
    fixtures::TempHost host;
    const auto folders = sf::protected_folders();
    const std::string profile = "C:\\users\\" + me();
    struct Case {
        std::string path;
        std::optional<std::string> account;
        sf::Clash clash;
    } const table[] = {
        {"C:\\Windows\\System32", std::nullopt, sf::Clash::Inside},
        {"\\\\?\\C:\\WINDOWS", std::nullopt, sf::Clash::Inside},
        {"C:\\Program Files", std::nullopt, sf::Clash::Is},
        {"C:\\Program Files\\Tovrane", std::nullopt, sf::Clash::None},
        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp", std::nullopt,
         sf::Clash::Inside},
        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\x", std::nullopt,
         sf::Clash::Inside},
        {profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\x", me(),
         sf::Clash::Inside},
        {"C:\\users\\Public", std::nullopt, sf::Clash::Is},
        {"C:\\users\\alice\\AppData", std::nullopt, sf::Clash::None},
        {"C:\\users\\alice\\AppData", me(), sf::Clash::OtherProfile},
        {"C:\\USERS\\ALICE\\Games\\x", "bob", sf::Clash::OtherProfile},
        {profile + "\\Games\\Tovrane", me(), sf::Clash::None},
        {"C:\\users\\Bob\\Games", "bob", sf::Clash::None},
        {"C:\\", std::nullopt, sf::Clash::Is},
        {"Z:\\usr\\lib", std::nullopt, sf::Clash::Inside},
        {"Z:\\home\\alice", std::nullopt, sf::Clash::Is},
        {"Z:\\home\\alice\\x", "bob", sf::Clash::OtherProfile},
        {"Z:\\opt", std::nullopt, sf::Clash::Is},
        {"Z:\\opt\\Tovrane", std::nullopt, sf::Clash::None},
        {host::from_native(host.root().parent_path()), std::nullopt,
         sf::Clash::Holds},  // the prefix's parent
    };
    for (const auto& c : table) {
        const auto match = sf::match_by_name(
            c.path, folders, c.account ? std::optional<std::string_view>(*c.account) : std::nullopt);
        EXPECT_EQ(match.clash, c.clash) << c.path;
    }
}

// The one list holds every known folder of the profile and of the public
// profile, under the known folder's spelling and the environment's, each as
// one of the user's own folders (protected itself, open inside).
TEST(SecureFolder, TheListHoldsTheKnownFoldersOfBothProfilesUnderBothSpellings) {
    fixtures::TempHost host;
    host::env::ScopedVar profile_var("USERPROFILE", "D:\\Home\\me");
    host::env::ScopedVar public_var("PUBLIC", "D:\\Shared");
    host::env::ScopedVar local_var("LOCALAPPDATA", "E:\\Local");
    host::env::ScopedVar roaming_var("APPDATA", "E:\\Roaming");
    // OneDrive is set up only where a variable names it (the emulated
    // profile has none).
    host::env::ScopedVar onedrive_var("OneDriveCommercial", "F:\\OneDrive - Contoso");
    const auto folders = sf::protected_folders();
    const std::string profile = "C:\\users\\" + me();
    struct Case {
        std::string path;
        std::string label;
        bool users = true;  // a folder of a profile, not of the machine
    } const table[] = {
        {profile + "\\Pictures", "the Pictures folder"},
        {profile + "\\Music", "the Music folder"},
        {profile + "\\Videos", "the Videos folder"},
        {profile + "\\Saved Games", "the Saved Games folder"},
        {profile + "\\Favorites", "the Favorites folder"},
        {profile + "\\Contacts", "the Contacts folder"},
        {profile + "\\Links", "the Links folder"},
        {profile + "\\Searches", "the Searches folder"},
        {profile + "\\Desktop", "the Desktop folder"},
        {profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu", "the Start menu"},
        {"C:\\users\\Public\\Documents", "the public Documents folder"},
        {"C:\\users\\Public\\Desktop", "the public Desktop folder"},
        {"C:\\users\\Public\\Downloads", "the public Downloads folder"},
        {"D:\\Home\\me\\Pictures", "the Pictures folder"},
        {"D:\\Home\\me\\AppData\\LocalLow", "the LocalLow folder"},
        {"D:\\Shared\\Videos", "the public Videos folder"},
        // The rest of the catalogue: where other per-user programs install,
        // and the folders the shell and other programs keep for the user.
        {profile + "\\AppData\\Local\\Programs", "the user's Programs folder"},
        {profile + "\\AppData\\Local\\Programs\\Common", "the user's Common Files folder"},
        {profile + "\\Pictures\\Screenshots", "the Screenshots folder"},
        {profile + "\\Pictures\\Camera Roll", "the Camera Roll folder"},
        {profile + "\\Pictures\\Saved Pictures", "the Saved Pictures folder"},
        {profile + "\\Music\\Playlists", "the Playlists folder"},
        {profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Recent", "the Recent Items folder"},
        {profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Cookies", "the Cookies folder"},
        {profile + "\\AppData\\Local\\Microsoft\\Windows\\INetCookies", "the Cookies folder"},
        {profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts",
         "the Network Shortcuts folder"},
        {profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Printer Shortcuts",
         "the Printer Shortcuts folder"},
        {profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Libraries", "the Libraries folder"},
        {profile + "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch",
         "the Quick Launch folder"},
        {profile + "\\AppData\\Local\\Microsoft\\Windows\\History", "the History folder"},
        {profile + "\\AppData\\Local\\Microsoft\\Windows\\INetCache", "the Temporary Internet Files folder"},
        {profile + "\\AppData\\Local\\Microsoft\\Windows\\RoamingTiles", "the Roaming Tiles folder"},
        {profile + "\\AppData\\Local\\Microsoft\\Windows\\Ringtones", "the Ringtones folder"},
        {profile + "\\AppData\\Local\\Microsoft\\Windows\\Burn\\Burn", "the CD Burning folder"},
        {"C:\\users\\Public\\AccountPictures", "the public Account Pictures folder"},
        {"C:\\users\\Public\\Libraries", "the public Libraries folder"},
        {"D:\\Home\\me\\AppData\\Local\\Programs", "the user's Programs folder"},
        {"D:\\Home\\me\\Pictures\\Screenshots", "the Screenshots folder"},
        {"E:\\Local\\Programs", "the user's Programs folder"},
        {"E:\\Local\\Microsoft\\Windows\\History", "the History folder"},
        {"E:\\Roaming\\Microsoft\\Windows\\Recent", "the Recent Items folder"},
        {"D:\\Shared\\AccountPictures", "the public Account Pictures folder"},
        {"F:\\OneDrive - Contoso", "the OneDrive folder"},
        {"F:\\OneDrive - Contoso\\Documents", "the OneDrive Documents folder"},
        {"F:\\OneDrive - Contoso\\Pictures\\Camera Roll", "the OneDrive Camera Roll folder"},
        // Every user's, and the programs' shared ones: the machine's.
        {"C:\\ProgramData\\Microsoft\\Windows\\Templates", "the common Templates folder", false},
        {"C:\\ProgramData\\Microsoft\\Windows\\Ringtones", "the public Ringtones folder", false},
        {"C:\\ProgramData\\Microsoft\\Windows\\Libraries", "the public Libraries folder", false},
        {"C:\\ProgramData\\Microsoft\\Windows\\GameExplorer", "the public Game Explorer folder", false},
        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools",
         "the common Administrative Tools folder", false},
        {"C:\\Program Files\\Common Files", "Common Files", false},
        {"C:\\Program Files (x86)\\Common Files", "Common Files (x86)", false},
    };
    for (const auto& c : table) {
        const auto match = sf::match_by_name(c.path, folders);
        EXPECT_EQ(match.clash, sf::Clash::Is) << c.path;
        EXPECT_EQ(match.what.label, c.label) << c.path;
        EXPECT_EQ(match.what.is_users_folder, c.users) << c.path;
        EXPECT_EQ(match.what.reach, sf::Reach::Itself) << c.path;
        EXPECT_EQ(sf::match_by_name(c.path + "\\Tovrane", folders).clash, sf::Clash::None) << c.path;
    }
    // Looked up to be protected, never made; OneDrive is not set up here.
    for (const char* below : {"AppData/Local/Programs", "Pictures/Screenshots", "AppData/Local/Microsoft"})
        EXPECT_FALSE(nfs::exists(host.drive_c() / "users" / me() / below)) << below;
    EXPECT_FALSE(host::known_folders::path(host::known_folders::Id::OneDrive).ok());
    // The folder that holds the shell's own folders is refused as holding them.
    EXPECT_EQ(sf::match_by_name(profile + "\\AppData\\Local\\Microsoft", folders).clash, sf::Clash::Holds);
    const auto shared = sf::match_by_name("D:\\Shared", folders);
    EXPECT_EQ(shared.clash, sf::Clash::Is);
    EXPECT_EQ(shared.what.label, "the public profile");
    EXPECT_EQ(sf::match_by_name("D:\\Home", folders).clash, sf::Clash::Holds);

    // By what it is too: an alias of the real Pictures folder is refused,
    // and nothing is made below it; a new folder inside it is made.
    nfs::create_directories(host.drive_c() / "users" / me() / "Pictures");
    std::string alias = "Z:" + (host.drive_c() / "users" / me() / "Pictures").string();
    std::replace(alias.begin(), alias.end(), '/', '\\');
    const auto refused = sf::create(alias, me());
    EXPECT_EQ(refused.clash, sf::Clash::Is);
    EXPECT_EQ(refused.what.label, "the Pictures folder");
    EXPECT_FALSE(refused.folder.is_open());
    const auto made = sf::create(alias + "\\Tovrane", me());
    EXPECT_EQ(made.clash, sf::Clash::None);
    EXPECT_TRUE(made.created);
}

TEST(SecureFolder, AnotherUsersProfileIsRefusedByWhatItIs) {
    fixtures::TempHost host;
    nfs::create_directories(host.drive_c() / "users/alice/Games");
    nfs::create_directories(host.drive_c() / ("users/" + me()));
    // Through another name of the drive, so no name check could know it.
    const std::string drive = "Z:" + host.drive_c().string();
    std::string alias = drive + "/users/alice/Games/Tovrane";
    std::replace(alias.begin(), alias.end(), '/', '\\');
    EXPECT_EQ(sf::create(alias, "bob").clash, sf::Clash::OtherProfile);
    EXPECT_FALSE(nfs::exists(host.drive_c() / "users/alice/Games/Tovrane"));
    std::string own = drive + "/users/" + me() + "/Games";
    std::replace(own.begin(), own.end(), '/', '\\');
    EXPECT_EQ(sf::create(own, me()).clash, sf::Clash::None);
}

}  // namespace

// What every backend's protected folder creation does: the accounts it
// finds, the folder it makes and holds, the system's folders it refuses, on
// the emulated prefix on Linux and the real system under Windows. The grant
// itself (owners on Linux, access-control entries on Windows) and the
// emulation's own folders stay in each system's own suite.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/known_folders.hpp"
#include "host/os_error.hpp"
#include "host/secure_folder.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"

namespace {

namespace sf = host::secure_folder;
namespace kf = host::known_folders;
using host::winpath::join;

std::string me() {
    return host::env::get("USERNAME").value_or("");
}

TEST(SecureFolderContract, FindsLocalAccountsOnly) {
    fixtures::TempHost host;
    const std::string machine = host::env::computer_name();
    ASSERT_FALSE(me().empty());
    const auto mine = sf::find_account(me());
    ASSERT_TRUE(mine) << me();
    EXPECT_EQ(mine->user, me());
#ifndef _WIN32
    EXPECT_EQ(mine->id, geteuid());
#endif
    for (const std::string& name :
         {".\\" + me(), machine + "\\" + me(), host::text::to_lower(machine) + "\\" + me()}) {
        const auto found = sf::find_account(name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->name, name);
        EXPECT_EQ(found->user, me());
        EXPECT_EQ(found->id, mine->id) << name;
        EXPECT_EQ(found->sid, mine->sid) << name;
    }
    for (const std::string& name : {std::string(), std::string("no-such-user-xyz"), "OTHERDOMAIN\\" + me(),
                                    machine + "\\", me() + "@" + machine}) {
        EXPECT_FALSE(sf::find_account(name)) << name;
    }
}

TEST(SecureFolderContract, CreateReportsWhatItMadeAndHoldsTheFolderOpen) {
    fixtures::TempHost host;
    const std::string target = host.path("Games\\Tovrane 토브레인");
    auto made = sf::create(target);
    ASSERT_EQ(made.clash, sf::Clash::None);
    EXPECT_TRUE(made.created);
    EXPECT_TRUE(made.folder.is_open());
    EXPECT_TRUE(host::fs::is_dir(target));
    EXPECT_TRUE(sf::entries(made.folder).empty());
    made.folder = sf::Folder();

    host::fs::write_file(join(target, "tovrane-core.exe"), "MZ");
    host::fs::create_dir(join(target, "sub"));
    // Again, in other letters: an existing folder is fine, and not reported
    // as made.
    std::string spelled = target;
    std::transform(spelled.begin(), spelled.end(), spelled.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto again = sf::create(spelled);
    ASSERT_EQ(again.clash, sf::Clash::None);
    EXPECT_FALSE(again.created);
    std::vector<std::string> names;
    for (const auto& entry : sf::entries(again.folder))
        names.push_back(entry.name + (entry.is_file ? " file" : " folder"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sub folder", "tovrane-core.exe file"}));
}

TEST(SecureFolderContract, SystemFoldersAreRefusedUnderAnySpelling) {
    fixtures::TempHost host;
    const std::string windows = kf::path(kf::Id::Windows).path;
    const std::string program_files = kf::path(kf::Id::ProgramFiles).path;
    const std::string users = kf::path(kf::Id::UserProfiles).path;
    const std::string profile = kf::path(kf::Id::Profile).path;
    const std::string startup = kf::path(kf::Id::Startup).path;
    ASSERT_FALSE(windows.empty());
    // Folders are refused by what they are, so they must be there: Windows
    // has them all, a fresh emulated machine none yet.
    for (const auto& folder : {windows, program_files, users, profile, startup})
        host::fs::create_dirs(folder);

    // Inside the Windows folder: refused before anything is created.
    const std::string inside = join(windows, "tovrane-test\\deeper");
    auto outcome = sf::create(inside);
    EXPECT_EQ(outcome.clash, sf::Clash::Inside);
    EXPECT_TRUE(outcome.what.is_windows_folder);
    EXPECT_FALSE(host::fs::exists(join(windows, "tovrane-test")));

    // Program Files itself, in another letter case and with a doubled separator.
    std::string spelled = program_files;
    for (auto& c : spelled) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    spelled = spelled.substr(0, 2) + "\\" + spelled.substr(2);
    EXPECT_EQ(sf::create(spelled).clash, sf::Clash::Is) << spelled;

    // A new member of the Users folder would be a profile; the profile is one.
    EXPECT_EQ(sf::create(join(users, "tovrane-test-profile")).clash, sf::Clash::Is);
    EXPECT_FALSE(host::fs::exists(join(users, "tovrane-test-profile")));
    EXPECT_EQ(sf::create(profile).clash, sf::Clash::Is);

    // The drive root holds them all; the emulation protects its drives as
    // folders of their own too.
    const auto root = host::winpath::prefix(windows);
    ASSERT_TRUE(root);
#ifdef _WIN32
    EXPECT_EQ(sf::create(std::string(root->text) + "\\").clash, sf::Clash::Holds);
#else
    EXPECT_EQ(sf::create(std::string(root->text) + "\\").clash, sf::Clash::Is);
#endif

    // What lands in an autostart folder runs at the next log-on.
    outcome = sf::create(join(startup, "tovrane-test"));
    EXPECT_EQ(outcome.clash, sf::Clash::Inside);
    EXPECT_EQ(outcome.what.label, "the Startup folder");
    EXPECT_FALSE(host::fs::exists(join(startup, "tovrane-test")));

    // The system's own folders come first, in this order; the emulation adds
    // its host's after them.
    const std::vector<std::string> windows_labels{
        "the Windows folder", "Program Files",    "Program Files (x86)", "ProgramData",
        "the Users folder",   "the user profile", "the Startup folder",  "the common Startup folder"};
    std::vector<std::string> labels;
    for (const auto& folder : sf::protected_folders()) labels.push_back(folder.label);
    ASSERT_GE(labels.size(), windows_labels.size());
    labels.resize(windows_labels.size());
    EXPECT_EQ(labels, windows_labels);
}

TEST(SecureFolderContract, WithAnAccountOnlyItsOwnProfileIsOpen) {
    fixtures::TempHost host;
    const std::string users = kf::path(kf::Id::UserProfiles).path;
    const std::string profile = kf::path(kf::Id::Profile).path;
    // Another profile of the Users folder (Wine's prefix has "Public").
    const std::string other = join(users, "Public");
    host::fs::create_dirs(other);
    host::fs::create_dirs(profile);
    const std::string in_other = join(other, "tovrane-test-other");
    const auto refused = sf::create(in_other, me());
    EXPECT_EQ(refused.clash, sf::Clash::OtherProfile);
    EXPECT_EQ(refused.what.label, "the Users folder");
    EXPECT_FALSE(host::fs::exists(in_other));
    // Without an account a profile is protected only as a folder.
    auto unnamed = sf::create(in_other, std::nullopt);
    EXPECT_EQ(unnamed.clash, sf::Clash::None);
    unnamed.folder = sf::Folder();
    host::fs::remove_tree(in_other);

    const std::string in_own = join(profile, "tovrane-test-own");
    auto own = sf::create(in_own, me());
    EXPECT_EQ(own.clash, sf::Clash::None);
    EXPECT_TRUE(own.created);
    own.folder = sf::Folder();
    host::fs::remove_tree(in_own);
}

// Folders this process makes or finds are its own account's: the owner is
// read through the open folder, and by path with the last name not
// followed; a list that shuts others out is set through the handle.
TEST(SecureFolderContract, OwnerAndProtectionGoThroughTheOpenFolder) {
    fixtures::TempHost host;
    const sf::Account mine = sf::this_account();
    const auto found = sf::find_account(me());
    ASSERT_TRUE(found);
    EXPECT_EQ(mine.id, found->id);
    EXPECT_EQ(mine.sid, found->sid);

    const std::string target = host.path("Games\\Tovrane");
    auto made = sf::create(target, std::nullopt, &mine);
    ASSERT_EQ(made.clash, sf::Clash::None);
    EXPECT_TRUE(made.created);
    EXPECT_TRUE(sf::owned_by_trusted(made.folder));
    EXPECT_TRUE(sf::owned_by_trusted(made.folder, mine));
    EXPECT_NO_THROW(sf::protect(made.folder, mine));
    // Still this account's to use after the list is set.
    host::fs::write_file(join(target, "tovrane-core.exe"), "MZ");
    host::fs::create_dir(join(target, "bin"));
    EXPECT_EQ(host::fs::read_file(join(target, "tovrane-core.exe")), "MZ");

    EXPECT_TRUE(sf::owned_by_trusted(target));
    EXPECT_FALSE(sf::owned_by_trusted(join(target, "tovrane-core.exe")));  // not a folder
    EXPECT_FALSE(sf::owned_by_trusted(join(target, "missing")));
    EXPECT_THROW(sf::protect(sf::Folder(), mine), host::OsError);
    EXPECT_THROW((void)sf::owned_by_trusted(sf::Folder()), host::OsError);
}

}  // namespace

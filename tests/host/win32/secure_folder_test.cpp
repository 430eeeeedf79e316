// The elevated mode's folder creation on the real file system: by handle,
// compared by file identity with the known folders.
#include "host/secure_folder.hpp"

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/known_folders.hpp"
#include "host/winpath.hpp"
#include "temp_folder.hpp"

namespace sf = host::secure_folder;
namespace kf = host::known_folders;

TEST(Win32SecureFolder, CreatesAnOrdinaryFolderAndItsParents) {
    fixtures::TempFolder dir;
    const std::string target = host::winpath::join(dir.path(), "Games\\Tovrane 토브레인");
    const auto outcome = sf::create(target);
    EXPECT_EQ(outcome.clash, sf::Clash::None);
    EXPECT_TRUE(host::fs::is_dir(target));
    // Again: an existing folder is fine.
    EXPECT_EQ(sf::create(target).clash, sf::Clash::None);
}

TEST(Win32SecureFolder, SystemFoldersAreRefusedUnderAnySpelling) {
    const std::string windows = kf::path(kf::Id::Windows).path;
    const std::string program_files = kf::path(kf::Id::ProgramFiles).path;
    const std::string users = kf::path(kf::Id::UserProfiles).path;
    const std::string profile = kf::path(kf::Id::Profile).path;

    // Inside the Windows folder: refused before anything is created.
    const std::string inside = host::winpath::join(windows, "tovrane-test\\deeper");
    auto outcome = sf::create(inside);
    EXPECT_EQ(outcome.clash, sf::Clash::Inside);
    EXPECT_TRUE(outcome.what.is_windows_folder);
    EXPECT_FALSE(host::fs::exists(host::winpath::join(windows, "tovrane-test")));

    // Program Files itself, in another letter case and with a doubled separator.
    std::string spelled = program_files;
    for (auto& c : spelled) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    spelled = spelled.substr(0, 2) + "\\" + spelled.substr(2);
    EXPECT_EQ(sf::create(spelled).clash, sf::Clash::Is) << spelled;

    // A new member of the Users folder would be a profile; the profile is one.
    EXPECT_EQ(sf::create(host::winpath::join(users, "tovrane-test-profile")).clash, sf::Clash::Is);
    EXPECT_FALSE(host::fs::exists(host::winpath::join(users, "tovrane-test-profile")));
    EXPECT_EQ(sf::create(profile).clash, sf::Clash::Is);

    // The drive root holds them all.
    const auto root = host::winpath::prefix(windows);
    ASSERT_TRUE(root);
    EXPECT_EQ(sf::create(std::string(root->text) + "\\").clash, sf::Clash::Holds);

    const auto folders = sf::protected_folders();
    EXPECT_EQ(folders.size(), 6u);
}

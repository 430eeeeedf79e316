#include "installer/install/install_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

#include "fixtures/ordinary_user.hpp"
#include "fixtures/ready.hpp"
#include "fixtures/temp_host.hpp"
#include "host/emulation.hpp"
#include "host/env.hpp"
#include "host/known_folders.hpp"
#include "host/native.hpp"
#include "host/process.hpp"
#include "host/registry.hpp"
#include "host/scoped_var.hpp"
#include "host/winpath.hpp"
#include "installer/install/install_task.hpp"
#include "uninstall_support.hpp"

namespace {

namespace nfs = std::filesystem;
using installer::elevation_parameters;
using installer::prepare_install_folder;

struct Emitted {
    std::string step;
    std::string message;
    std::int32_t percent;
    bool operator==(const Emitted&) const = default;
};

const Emitted kElevate{"elevate", "Requesting administrator privileges...", 1};

std::string content_of(const nfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ElevationParameters, EveryValueArrivesWholeByTheWindowsRules) {
    struct Case {
        std::string folder, account, text;
    };
    const Case table[] = {
        {"C:\\Program Files\\Tovrane", "HOST\\ann",
         "--elevate-mkdir \"C:\\Program Files\\Tovrane\" --grant \"HOST\\ann\""},
        // A closing backslash would escape the closing quote.
        {"E:\\", "ann", "--elevate-mkdir \"E:\\\\\" --grant \"ann\""},
        {"C:\\Games\\Tovrane\\", "HOST\\ann",
         "--elevate-mkdir \"C:\\Games\\Tovrane\\\\\" --grant \"HOST\\ann\""},
        {"D:\\My Games\\\\", "\\ann", "--elevate-mkdir \"D:\\My Games\\\\\\\\\" --grant \"\\ann\""},
        {"C:\\x", "", "--elevate-mkdir \"C:\\x\" --grant \"\""},
    };
    for (const auto& [folder, account, text] : table) {
        const std::string parameters = elevation_parameters(folder, account);
        EXPECT_EQ(parameters, text);
        EXPECT_EQ(host::process::split_command_line("setup.exe " + parameters),
                  (std::vector<std::string>{"setup.exe", "--elevate-mkdir", folder, "--grant", account}))
            << folder;
    }
    // Invalid UTF-8 in the folder is replaced, not passed on.
    EXPECT_EQ(elevation_parameters("C:\\a\xff", "u"), "--elevate-mkdir \"C:\\a\xEF\xBF\xBD\" --grant \"u\"");
}

TEST(AccountText, DomainAndUserFromTheEnvironment) {
    struct Case {
        std::optional<std::string> domain, user, account;
    };
    const Case table[] = {
        {"HOST", "ann", "HOST\\ann"},
        {std::nullopt, "ann", "ann"},
        {"", "ann", "\\ann"},  // set but empty still counts
        {"HOST", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"HOST", "a\xff", std::nullopt},  // not valid Unicode
    };
    for (const auto& [domain, user, account] : table) {
        host::env::ScopedVar d("USERDOMAIN", domain);
        host::env::ScopedVar u("USERNAME", user);
        EXPECT_EQ(installer::account_text(), account) << domain.value_or("-") << " " << user.value_or("-");
    }
}

// The preparation on real folders of a fresh prefix, as an ordinary user.
class Preparation : public ::testing::Test {
  protected:
    Preparation() { fresh_prefix(); }

    // A new prefix; the old one is removed with root's rights again, whatever
    // its folders allow.
    void fresh_prefix() {
        user_.reset();
        host_.reset();
        host_ = std::make_unique<fixtures::TempHost>();
        user_ = std::make_unique<fixtures::OrdinaryUser>(host_->root());
        emitted_.clear();
    }

    nfs::path c(const std::string& rel) const { return host_->drive_c() / rel; }

    // A program standing in for the elevated copy: records its arguments in
    // C:\elevated-args, then runs `body`.
    std::string fake_copy(const std::string& body = "") {
        const nfs::path native = c("Fake/setup.exe");
        nfs::create_directories(native.parent_path());
        std::ofstream(native) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << c("elevated-args").string()
                              << "'\n"
                              << body;
        ::chmod(native.c_str(), 0755);
        return "C:\\Fake\\setup.exe";
    }
    std::optional<std::string> fake_copy_args() const {
        std::ifstream in(c("elevated-args"));
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string real_copy() { return host::from_native(TOVRANE_INSTALLER_EXE); }

    installer::Failure prepare(const std::string& folder, const std::string& program,
                               std::chrono::milliseconds wait = fixtures::kReadyTimeout) {
        installer::FolderPreparation options;
        options.program = program;
        options.elevated_wait = wait;
        return prepare_install_folder(
            folder,
            [this](std::string_view step, std::string_view message, std::int32_t percent) {
                emitted_.push_back({std::string(step), std::string(message), percent});
            },
            options);
    }

    std::string account() const {
        return std::string(host::env::kHostDomain) + "\\" + host::env::get("USERNAME").value();
    }

    std::unique_ptr<fixtures::TempHost> host_;
    std::unique_ptr<fixtures::OrdinaryUser> user_;
    std::vector<Emitted> emitted_;
};

TEST_F(Preparation, EdgeCases) {
    using installer::kCannotDetermineUserText;
    using installer::kCreationFailedText;
    using installer::kElevationFailedText;
    using installer::kNotGrantedText;
    enum class Copy { Fake, Sleeping, Real };
    struct Case {
        std::string name;
        std::function<void(const nfs::path& c)> setup;
        std::string folder;
        Copy copy;
        std::optional<std::string> error;
        bool elevates;
        bool copy_started;
        bool writable_after;
    };
    const auto read_only = [](const char* rel) {
        return [rel](const nfs::path& c) {
            nfs::create_directories(c / rel);
            nfs::permissions(c / rel, nfs::perms(0555));
        };
    };
    const Case table[] = {
        {"writable existing folder", [](const nfs::path& c) { nfs::create_directories(c / "Games/Tovrane"); },
         "C:\\Games\\Tovrane", Copy::Fake, std::nullopt, false, false, true},
        {"missing folder the user can create", [](const nfs::path&) {}, "C:\\Games\\New\\Tovrane", Copy::Fake,
         std::nullopt, false, false, true},
        {"missing and not creatable: the real copy cannot create it either", read_only("Program Files"),
         "C:\\Program Files\\Tovrane", Copy::Real, std::string(kCreationFailedText), true, true, false},
        {"existing without write permission: the real copy grants it", read_only("Games/Tovrane"),
         "C:\\Games\\Tovrane\\", Copy::Real, std::nullopt, true, true, true},
        {"not writable, a blank in the name", read_only("My Games/Tovrane"), "C:\\My Games\\Tovrane",
         Copy::Real, std::nullopt, true, true, true},
        {"elevated copy that leaves the folder as it was", read_only("Games/Tovrane"), "C:\\Games\\Tovrane\\",
         Copy::Fake, std::string(kNotGrantedText), true, true, false},
        {"elevated copy still running at the end of the wait", read_only("Program Files"),
         "C:\\Program Files\\Tovrane", Copy::Sleeping, std::string(kCreationFailedText), true, true, false},
        // Not a question of rights (a file stands where a folder should be),
        // but the folder is missing: elevation is tried.
        {"missing behind a file", [](const nfs::path& c) { std::ofstream(c / "blocker") << "x"; },
         "C:\\blocker\\Tovrane", Copy::Real, std::string(kCreationFailedText), true, true, false},
    };
    for (const auto& test : table) {
        SCOPED_TRACE(test.name);
        fresh_prefix();
        test.setup(host_->drive_c());
        std::string program;
        switch (test.copy) {
            case Copy::Fake:
                program = fake_copy();
                break;
            case Copy::Sleeping:
                program = fake_copy("sleep 3\n");
                break;
            case Copy::Real:
                program = real_copy();
                break;
        }
        // The real copy leaves no trace of its arguments; the fake ones do.
        EXPECT_EQ(prepare(test.folder, program,
                          std::chrono::milliseconds(test.copy == Copy::Sleeping ? 200 : 30000)),
                  test.error);
        EXPECT_EQ(emitted_, test.elevates ? std::vector<Emitted>{kElevate} : std::vector<Emitted>{});
        if (test.copy != Copy::Real) {
            if (test.copy_started) {
                EXPECT_EQ(fake_copy_args(),
                          "--elevate-mkdir\n" + test.folder + "\n--grant\n" + account() + "\n");
            } else {
                EXPECT_FALSE(fake_copy_args());
            }
        }
        const std::string native_folder = host::to_native(test.folder).string();
        EXPECT_EQ(nfs::is_directory(native_folder) && ::access(native_folder.c_str(), W_OK) == 0,
                  test.writable_after);
        EXPECT_FALSE(nfs::exists(nfs::path(native_folder) / ".tovrane-write-test"));
    }
}

TEST_F(Preparation, ADeclinedPromptAndAMissingUserStartNoCopy) {
    nfs::create_directories(c("Games/Tovrane"));
    nfs::permissions(c("Games/Tovrane"), nfs::perms(0555));
    const std::string program = fake_copy();
    {
        host::env::ScopedVar decline(std::string(host::process::kDeclineElevationVar), "1");
        EXPECT_EQ(prepare("C:\\Games\\Tovrane", program), std::string(installer::kElevationFailedText));
    }
    EXPECT_EQ(emitted_, std::vector<Emitted>{kElevate});
    {
        host::env::ScopedVar user("USERNAME", std::nullopt);
        EXPECT_EQ(prepare("C:\\Games\\Tovrane", program), std::string(installer::kCannotDetermineUserText));
    }
    EXPECT_EQ(emitted_, (std::vector<Emitted>{kElevate, kElevate}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fake_copy_args());
    // Without a domain the account is the user name alone.
    host::env::ScopedVar domain("USERDOMAIN", std::nullopt);
    EXPECT_EQ(prepare("C:\\Games\\Tovrane", program), std::string(installer::kNotGrantedText));
    EXPECT_EQ(fake_copy_args(),
              "--elevate-mkdir\nC:\\Games\\Tovrane\n--grant\n" + host::env::get("USERNAME").value() + "\n");
}

// The elevated copy would create the part before a NUL (C:\Games\a), and a
// quote would end the folder's value on its command line: refused before
// anything is created or elevated.
TEST_F(Preparation, AFolderWithACharacterWindowsForbidsIsRefusedBeforeElevating) {
    nfs::create_directories(c("Games"));
    nfs::permissions(c("Games"), nfs::perms(0555));
    const std::string program = fake_copy();
    const std::pair<std::string, std::string> table[] = {
        {std::string("C:\\Games\\a\0b\\..\\..\\..\\x", 23), "U+0000"},
        {"C:\\Games\\a\" --grant \"Everyone", "'\"'"},
    };
    for (const auto& [folder, shown] : table) {
        EXPECT_EQ(prepare(folder, program), "The folder path holds " + shown +
                                                ", which Windows does not allow in file or folder names");
    }
    // A name Windows opens as a device: the folder could never be made there.
    const std::pair<const char*, const char*> devices[] = {
        {"C:\\Games\\CON", "CON"},
        {"C:\\Games\\nul.txt", "nul.txt"},
        {"C:\\Games\\conin$\\x", "conin$"},
        {"C:\\Games\\Lpt9", "Lpt9"},
        {"C:\\Games\\COM1 .log", "COM1 .log"},
    };
    for (const auto& [folder, name] : devices) {
        EXPECT_EQ(prepare(folder, program), std::string("The folder path holds the device name ") + name +
                                                ", which Windows does not allow as a file or folder name")
            << folder;
    }
    // A name Windows shortens: the folder made would be another one.
    const std::pair<const char*, const char*> shortened[] = {
        {"C:\\Games\\T3 \\x", "'T3 ' ending in a blank"},
        {"C:\\Games\\Tovrane.", "'Tovrane.' ending in a dot"},
    };
    for (const auto& [folder, shown] : shortened) {
        EXPECT_EQ(prepare(folder, program), std::string("The folder path holds the name ") + shown +
                                                ", which Windows does not allow as a file or folder name")
            << folder;
    }
    EXPECT_EQ(emitted_, std::vector<Emitted>{});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fake_copy_args());
    EXPECT_TRUE(nfs::is_empty(c("Games")));
}

// An empty known folder would pass the empty-folder rule, and the uninstall
// would then take whatever the user kept there since: the known folders of
// the profile and of the public profile are refused as the install folder
// itself, empty or not; a new folder inside one is fine.
TEST_F(Preparation, AKnownFolderIsNeverTheInstallFolderItself) {
    namespace kf = host::known_folders;
    const std::string program = fake_copy();
    const std::pair<kf::Id, std::string> table[] = {
        {kf::Id::Pictures, "it is the Pictures folder"},
        {kf::Id::Music, "it is the Music folder"},
        {kf::Id::Videos, "it is the Videos folder"},
        {kf::Id::SavedGames, "it is the Saved Games folder"},
        {kf::Id::PublicDocuments, "it is the public Documents folder"},
        {kf::Id::PublicPictures, "it is the public Pictures folder"},
        // Where other per-user programs install: each in a new folder inside.
        {kf::Id::UserProgramFiles, "it is the user's Programs folder"},
        {kf::Id::Screenshots, "it is the Screenshots folder"},
        {kf::Id::Recent, "it is the Recent Items folder"},
        {kf::Id::PublicUserTiles, "it is the public Account Pictures folder"},
        {kf::Id::CommonTemplates, "it is the common Templates folder"},
    };
    for (const auto& [id, reason] : table) {
        const std::string folder = kf::path(id).path;
        nfs::create_directories(host::to_native(folder));
        EXPECT_EQ(prepare(folder, program), "The folder " + folder + " cannot be the install folder: " +
                                                reason + "; choose another folder");
        EXPECT_TRUE(nfs::is_empty(host::to_native(folder))) << folder;
        // A new folder inside it is the user's to choose.
        const std::string inside = host::winpath::join(folder, "Tovrane");
        EXPECT_EQ(prepare(inside, program), std::nullopt) << inside;
        EXPECT_TRUE(nfs::is_directory(host::to_native(inside))) << inside;
    }
    const std::string profile = kf::path(kf::Id::Profile).path;
    EXPECT_EQ(prepare(profile, program), "The folder " + profile +
                                             " cannot be the install folder: it is the user profile; choose "
                                             "another folder");
    EXPECT_EQ(
        prepare("C:\\users", program),
        "The folder C:\\users cannot be the install folder: it is the Users folder; choose another folder");
    EXPECT_EQ(emitted_, std::vector<Emitted>{});
    EXPECT_FALSE(fake_copy_args());
}

TEST_F(Preparation, AFolderHoldingOtherFilesIsNeverInstalledInto) {
    const std::string program = fake_copy();
    nfs::create_directories(c("Games/Other Game"));
    std::ofstream(c("Games/readme.txt")) << "x";
    EXPECT_EQ(
        prepare("C:\\Games", program),
        "The folder C:\\Games is not empty and holds no Tovrane install; choose an empty or new folder");
    // A folder holding only subfolders counts as well.
    nfs::remove(c("Games/readme.txt"));
    EXPECT_EQ(
        prepare("C:\\Games\\", program),
        "The folder C:\\Games\\ is not empty and holds no Tovrane install; choose an empty or new folder");
    EXPECT_EQ(emitted_, std::vector<Emitted>{});
    EXPECT_FALSE(fake_copy_args());
    EXPECT_FALSE(nfs::exists(c("Games/.tovrane-write-test")));

    // A previous install of this user's (an update or a repair: its uninstall
    // entry names the folder, in any spelling) and an empty folder are fine.
    for (const char* location : {"C:\\Suite", "c:\\SUITE\\", "C:/suite"}) {
        nfs::create_directories(c("Suite"));
        std::ofstream(c("Suite/tovrane-core.exe")) << "x";
        std::ofstream(c("Suite/other.dll")) << "x";
        uninstall_test::register_install("Tovrane", location);
        EXPECT_EQ(prepare("C:\\Suite", program), std::nullopt) << location;
        nfs::remove_all(c("Suite"));
    }
    // The same folder reached through a link is the same install, but the
    // install never goes through a link to its folder.
    nfs::create_directories(c("Suite"));
    std::ofstream(c("Suite/other.dll")) << "x";
    nfs::create_directory_symlink(c("Suite"), c("Alias"));
    EXPECT_EQ(
        prepare("C:\\Alias", program),
        "The folder C:\\Alias cannot be the install folder: its path goes through a link; choose another "
        "folder");
    nfs::create_directories(c("Empty"));
    EXPECT_EQ(prepare("C:\\Empty", program), std::nullopt);
    EXPECT_EQ(emitted_, std::vector<Emitted>{});
    EXPECT_FALSE(fake_copy_args());
}

// A file named like one of the suite's programs proves nothing: anyone who
// may create a file in a shared folder can put one there, and the uninstall
// of an install there would remove the folder with everyone's files. Only
// this user's records (the uninstall entry, the unfinished install's token)
// make a folder ours; another folder's entry does not.
TEST_F(Preparation, AProgramsNameDoesNotMakeAFolderOurs) {
    const std::string program = fake_copy();
    const std::string refused =
        "The folder C:\\Shared is not empty and holds no Tovrane install; choose an empty or new folder";
    uninstall_test::register_install("Tovrane", "C:\\Games\\Tovrane");
    for (const char* exe : {"tovrane-core.exe", "Tovrane.exe", "tovrane-gui.exe"}) {
        nfs::create_directories(c("Shared/Photos"));
        std::ofstream(c("Shared/Photos/wedding.jpg")) << "photo";
        std::ofstream(c("Shared/thesis.docx")) << "thesis";
        std::ofstream{c("Shared") / exe};
        EXPECT_EQ(prepare("C:\\Shared", program), refused) << exe;
        EXPECT_FALSE(installer::is_install_of_ours("C:\\Shared")) << exe;
        EXPECT_EQ(content_of(c("Shared/Photos/wedding.jpg")), "photo");
        EXPECT_EQ(content_of(c("Shared/thesis.docx")), "thesis");
        nfs::remove_all(c("Shared"));
    }
    // A folder prepared with a planted program and a link to someone else's
    // folder, for the install to write through.
    nfs::create_directories(c("Victim"));
    std::ofstream(c("Victim/notes.txt")) << "the victim's";
    nfs::create_directories(c("Tovrane"));
    std::ofstream{c("Tovrane/tovrane-core.exe")};
    nfs::create_directory_symlink(c("Victim"), c("Tovrane/data"));
    EXPECT_EQ(
        prepare("C:\\Tovrane", program),
        "The folder C:\\Tovrane is not empty and holds no Tovrane install; choose an empty or new folder");
    EXPECT_EQ(content_of(c("Victim/notes.txt")), "the victim's");
    EXPECT_EQ(emitted_, std::vector<Emitted>{});
    EXPECT_FALSE(fake_copy_args());
}

// What an unfinished install of ours left (its marker beside the files it got
// to) may be installed into again; the marker's name alone, as a folder or a
// link, does not make a folder ours.
TEST_F(Preparation, AnUnfinishedInstallOfOursMayBeInstalledIntoAgain) {
    const std::string program = fake_copy();
    nfs::create_directories(c("Unfinished/bin"));
    std::ofstream(c("Unfinished/bin/tovrane-cli.bin")) << "x";
    installer::mark_install_unfinished("C:\\Unfinished");
    EXPECT_EQ(prepare("C:\\Unfinished", program), std::nullopt);
    installer::mark_install_finished("C:\\Unfinished");
    EXPECT_FALSE(nfs::exists(c("Unfinished/.tovrane-install-incomplete")));
    EXPECT_TRUE(nfs::exists(c("Unfinished/bin/tovrane-cli.bin")));
    EXPECT_NE(prepare("C:\\Unfinished", program), std::nullopt);
    nfs::create_directories(c("Unfinished/.tovrane-install-incomplete"));
    EXPECT_NE(prepare("C:\\Unfinished", program), std::nullopt);
    nfs::remove(c("Unfinished/.tovrane-install-incomplete"));
    std::ofstream(c("marker")) << "x";
    nfs::create_symlink(c("marker"), c("Unfinished/.tovrane-install-incomplete"));
    EXPECT_NE(prepare("C:\\Unfinished", program), std::nullopt);
    EXPECT_FALSE(fake_copy_args());
}

// Anyone who may create a file in a shared folder could plant a marker there;
// an install accepting that folder would have its uninstall remove everyone's
// files. Only a marker holding the token this user's installer recorded for
// that very folder counts: a planted one, a copy of a real one from another
// folder, or a link to a real one is refused, and the folder is left alone.
TEST_F(Preparation, APlantedMarkerDoesNotMakeAFolderOurs) {
    const std::string program = fake_copy();
    const std::string refused =
        "The folder C:\\Shared is not empty and holds no Tovrane install; choose an empty or new folder";
    nfs::create_directories(c("Ours"));
    installer::mark_install_unfinished("C:\\Ours");
    std::ofstream(c("Ours/tovrane-cli.bin")) << "x";
    const std::string real_marker = content_of(c("Ours/.tovrane-install-incomplete"));
    ASSERT_EQ(prepare("C:\\Ours", program), std::nullopt);

    const nfs::path marker = c("Shared/.tovrane-install-incomplete");
    const std::function<void()> plants[] = {
        [&] { std::ofstream{marker}; },
        [&] { std::ofstream(marker) << "x"; },
        [&] { std::ofstream(marker) << installer::kUnfinishedInstallText; },
        [&] { nfs::copy_file(c("Ours/.tovrane-install-incomplete"), marker); },
        [&] { nfs::create_symlink(c("Ours/.tovrane-install-incomplete"), marker); },
        [&] { std::ofstream(marker) << real_marker << std::string(8192, ' '); },
    };
    for (std::size_t i = 0; i < std::size(plants); ++i) {
        nfs::create_directories(c("Shared/Photos"));
        std::ofstream(c("Shared/Photos/wedding.jpg")) << "photo";
        std::ofstream(c("Shared/thesis.docx")) << "thesis";
        plants[i]();
        EXPECT_EQ(prepare("C:\\Shared", program), refused) << "plant " << i;
        EXPECT_FALSE(installer::holds_unfinished_install("C:\\Shared")) << "plant " << i;
        EXPECT_EQ(content_of(c("Shared/Photos/wedding.jpg")), "photo");
        nfs::remove_all(c("Shared"));
    }
    // A record made for this folder does not help a marker that does not
    // hold its token either.
    nfs::create_directories(c("Shared/Photos"));
    std::ofstream(c("Shared/Photos/wedding.jpg")) << "photo";
    installer::mark_install_unfinished("C:\\Shared");
    std::ofstream(marker) << real_marker;
    EXPECT_EQ(prepare("C:\\Shared", program), refused);

    // Without the record (another user, or the record gone) the real marker
    // proves nothing either.
    host::registry::delete_tree(host::registry::kCurrentUser, installer::kUnfinishedInstallsKey);
    EXPECT_EQ(prepare("C:\\Ours", program),
              "The folder C:\\Ours is not empty and holds no Tovrane install; choose an empty or new folder");
    EXPECT_EQ(emitted_, std::vector<Emitted>{});
    EXPECT_FALSE(fake_copy_args());
}

// A retry that is killed again must leave the folder as acceptable as it
// found it: marking a folder that holds an unfinished install of ours keeps
// its token, and an install killed while it wrote its first marker into an
// empty folder leaves nothing of anyone else's there.
TEST_F(Preparation, MarkingAgainKeepsTheUnfinishedInstallAcceptable) {
    const std::string program = fake_copy();
    nfs::create_directories(c("Unfinished/bin"));
    installer::mark_install_unfinished("C:\\Unfinished");
    std::ofstream(c("Unfinished/bin/tovrane-cli.bin")) << "x";
    const std::string first = content_of(c("Unfinished/.tovrane-install-incomplete"));
    EXPECT_THAT(first, ::testing::StartsWith(std::string(installer::kUnfinishedInstallText)));
    installer::mark_install_unfinished("C:\\Unfinished");
    EXPECT_EQ(content_of(c("Unfinished/.tovrane-install-incomplete")), first);
    EXPECT_EQ(prepare("C:\\Unfinished", program), std::nullopt);

    // Another folder gets a token of its own.
    nfs::create_directories(c("Other"));
    installer::mark_install_unfinished("C:\\Other");
    EXPECT_NE(content_of(c("Other/.tovrane-install-incomplete")), first);
    EXPECT_TRUE(installer::holds_unfinished_install("C:\\Unfinished"));

    nfs::create_directories(c("Cut"));
    std::ofstream(c("Cut/.tovrane-install-incomplete")) << "An install of";
    EXPECT_EQ(prepare("C:\\Cut", program), std::nullopt);
    nfs::remove(c("Cut/.tovrane-install-incomplete"));
    nfs::create_directory(c("Cut/.tovrane-install-incomplete"));
    EXPECT_NE(prepare("C:\\Cut", program), std::nullopt);
}

mode_t mode_of(const nfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// What the install writes lands in a folder no other account can write: one
// the preparation makes gets no write for group and others whatever the
// umask allows, and an empty one of this user's that others could write is
// closed before anything is written into it.
TEST_F(Preparation, TheInstallFolderIsClosedToOtherAccountsBeforeUse) {
    const std::string program = fake_copy();
    const mode_t old_mask = ::umask(0);
    EXPECT_EQ(prepare("C:\\New\\Tovrane", program), std::nullopt);
    ::umask(old_mask);
    EXPECT_EQ(mode_of(c("New/Tovrane")), 0755);

    struct Case {
        mode_t before, after;
    } const table[] = {{0777, 0755}, {0775, 0755}, {0707, 0705}, {0755, 0755}};
    for (const auto& [before, after] : table) {
        nfs::create_directories(c("Open"));
        ::chmod(c("Open").c_str(), before);
        EXPECT_EQ(prepare("C:\\Open", program), std::nullopt) << std::oct << before;
        EXPECT_EQ(mode_of(c("Open")), after) << std::oct << before;
        nfs::remove_all(c("Open"));
    }
    EXPECT_EQ(emitted_, std::vector<Emitted>{});
    EXPECT_FALSE(fake_copy_args());
}

// An empty folder that others can write and this user cannot close (here
// root's, as one an administrator made below a drive root, where Windows
// gives "Authenticated Users: Modify") goes to the elevated copy, whose grant
// closes it; when it is still open after that copy, it is not used. Needs
// root to give the folder back to root for a moment.
TEST_F(Preparation, AFolderOpenToOthersThatThisUserCannotCloseIsNotUsed) {
    uid_t real = 0, effective = 0, saved = 0;
    ::getresuid(&real, &effective, &saved);
    if (saved != 0 || effective == 0)
        GTEST_SKIP() << "a folder of root beside the ordinary account needs a run as root";
    nfs::create_directories(c("Shared"));
    ::chmod(c("Shared").c_str(), 0777);
    ASSERT_EQ(::seteuid(0), 0);
    const int chowned = ::chown(c("Shared").c_str(), 0, 0);
    ASSERT_EQ(::seteuid(effective), 0);
    ASSERT_EQ(chowned, 0);

    for (const std::string& program : {fake_copy(), real_copy()}) {
        emitted_.clear();
        EXPECT_EQ(prepare("C:\\Shared", program), std::string(installer::kNotGrantedText)) << program;
        EXPECT_EQ(emitted_, std::vector<Emitted>{kElevate});
        EXPECT_EQ(mode_of(c("Shared")), 0777);
    }
    EXPECT_EQ(fake_copy_args(), "--elevate-mkdir\nC:\\Shared\n--grant\n" + account() + "\n");
}

// A link on the install folder's path could be turned elsewhere once the
// folder was checked: the folder is reached without following one, as the
// elevated mode does, and nothing is made behind it.
TEST_F(Preparation, ALinkOnTheInstallFoldersPathIsRefused) {
    const std::string program = fake_copy();
    nfs::create_directories(c("Real"));
    nfs::create_directory_symlink(c("Real"), c("Link"));
    for (const std::string folder : {"C:\\Link\\Tovrane", "C:\\Link"}) {
        EXPECT_EQ(prepare(folder, program),
                  "The folder " + folder +
                      " cannot be the install folder: its path goes through a link; "
                      "choose another folder");
    }
    EXPECT_TRUE(nfs::is_empty(c("Real")));
    EXPECT_EQ(emitted_, std::vector<Emitted>{});
    EXPECT_FALSE(fake_copy_args());
}

// A folder another account owns is that account's to change at will: it
// may hold the install for a moment and then other programs under the
// suite's names. Refused, whatever it holds, and also where this user's
// unfinished install was, when another account renamed that folder away and
// put its own there with a copy of the marker (the record goes by path).
// As root, with nobody as the other account.
TEST(PreparationWithAnotherAccount, AFolderAnotherAccountOwnsIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "folders of another account (nobody) need root to make";
    fixtures::TempHost host;
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    const auto c = [&](const std::string& rel) { return host.drive_c() / rel; };
    const auto hand_to_nobody = [&](const nfs::path& folder) {
        ::lchown(folder.c_str(), nobody, -1);
        for (const auto& entry : nfs::recursive_directory_iterator(folder))
            ::lchown(entry.path().c_str(), nobody, -1);
    };
    std::vector<std::string> emitted;
    const auto prepare = [&](const std::string& folder) {
        installer::FolderPreparation options;
        options.program = "C:\\never-started.exe";
        return prepare_install_folder(
            folder,
            [&](std::string_view step, std::string_view, std::int32_t) { emitted.emplace_back(step); },
            options);
    };
    const auto belongs = [](const std::string& folder) {
        return "The folder " + folder + " belongs to another account; choose another folder";
    };

    // Empty, and an install of the suite.
    nfs::create_directories(c("Tovrane"));
    hand_to_nobody(c("Tovrane"));
    EXPECT_EQ(prepare("C:\\Tovrane"), belongs("C:\\Tovrane"));
    std::ofstream(c("Tovrane/tovrane-core.exe")) << "theirs";
    hand_to_nobody(c("Tovrane"));
    ::chmod(c("Tovrane").c_str(), 0777);
    EXPECT_EQ(prepare("C:\\Tovrane"), belongs("C:\\Tovrane"));
    EXPECT_EQ(content_of(c("Tovrane/tovrane-core.exe")), "theirs");
    EXPECT_EQ(mode_of(c("Tovrane")), 0777);  // left as it is

    // This user's unfinished install, then another account's folder in its place.
    nfs::create_directories(c("A/bin"));
    std::ofstream(c("A/bin/tovrane-cli.bin")) << "x";
    installer::mark_install_unfinished("C:\\A");
    ASSERT_EQ(prepare("C:\\A"), std::nullopt);
    nfs::rename(c("A"), c("A-renamed"));
    nfs::create_directories(c("A/Photos"));
    std::ofstream(c("A/Photos/wedding.jpg")) << "photo";
    nfs::copy_file(c("A-renamed/.tovrane-install-incomplete"), c("A/.tovrane-install-incomplete"));
    hand_to_nobody(c("A"));
    EXPECT_EQ(prepare("C:\\A"), belongs("C:\\A"));
    EXPECT_EQ(content_of(c("A/Photos/wedding.jpg")), "photo");
    EXPECT_EQ(emitted, std::vector<std::string>{});
}

// The Python runtime's base folder comes from the same write probe: the install
// folder when it can be written, else "tovrane" in APPDATA (whatever
// TOVRANE_DATA_DIR says), else the install folder after all.
TEST_F(Preparation, PythonBaseFolderFollowsTheWriteProbe) {
    const auto read_only = [this](const char* rel) {
        nfs::create_directories(c(rel));
        nfs::permissions(c(rel), nfs::perms(0555));
    };
    host::env::ScopedVar data_dir("TOVRANE_DATA_DIR", "C:\\Elsewhere\\data");

    nfs::create_directories(c("Games/Tovrane"));
    EXPECT_EQ(installer::python_base_folder("C:\\Games\\Tovrane"), "C:\\Games\\Tovrane");
    EXPECT_TRUE(nfs::is_empty(c("Games/Tovrane")));

    read_only("Program Files/Tovrane");
    const std::string appdata = host::env::get("APPDATA").value();
    const std::string in_appdata = host::winpath::join(appdata, "tovrane");
    EXPECT_EQ(installer::python_base_folder("C:\\Program Files\\Tovrane"), in_appdata);
    EXPECT_TRUE(nfs::is_directory(host::to_native(in_appdata)));
    EXPECT_FALSE(nfs::exists(c("Elsewhere")));

    // Without a usable APPDATA (unset, or not valid Unicode) the install
    // folder stays the base.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("C:\\Bad\xff")}) {
        host::env::ScopedVar unusable("APPDATA", value);
        EXPECT_EQ(installer::python_base_folder("C:\\Program Files\\Tovrane"), "C:\\Program Files\\Tovrane");
    }
    EXPECT_FALSE(nfs::exists(c("Bad\xff")));
}

TEST(WriteProbe, LeavesNothingAndReportsTheWriteError) {
    fixtures::TempHost host;
    nfs::create_directories(host.drive_c() / "Dir");
    EXPECT_FALSE(installer::probe_write_access("C:\\Dir"));
    EXPECT_TRUE(nfs::is_empty(host.drive_c() / "Dir"));
    const auto error = installer::probe_write_access("C:\\Missing");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
}

}  // namespace

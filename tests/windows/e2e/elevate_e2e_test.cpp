// The elevated mode of the real tovrane-installer.exe, started the way the
// install task starts it (but without elevation, which Wine does not ask
// for): each refusal is one line on standard error and exit code 1, and
// leaves nothing behind; a good folder is created and granted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/known_folders.hpp"
#include "host/winpath.hpp"

namespace {

using host::winpath::join;

struct Refusal {
    std::string folder;
    std::string reason;
    // What must not exist afterwards (the folder itself when empty).
    std::string untouched;
};

class ElevatedMode : public ::testing::Test {
  protected:
    host::process::Output elevate(std::vector<host::process::Arg> args) {
        return e2e::run(exe, std::move(args));
    }
    host::process::Output elevate(const std::string& folder) {
        return elevate({"--elevate-mkdir", host::process::Arg(folder), "--grant", e2e::this_account()});
    }

    std::string exe = e2e::program_from("TOVRANE_INSTALLER_EXE");
    std::string base = e2e::fresh_folder("elevate");
};

TEST_F(ElevatedMode, RefusesEachFolderItMustNotHandOverAndCreatesNothing) {
    const std::string appdata = host::env::get("APPDATA").value_or("");
    const std::string startup = join(appdata, "Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    const std::string links = "C:\\tovrane-links";  // made from the Linux side (make-links.sh)
    const std::string foreign = join(base, "foreign");
    host::fs::create_dirs(foreign);
    host::fs::write_file(join(foreign, "notes.txt"), "someone else's");
    const std::string windir = host::env::system_root();

    const std::vector<Refusal> table = {
        {"Tovrane\\Games", "path must be absolute", join(base, "Tovrane")},
        {"C:Tovrane", "path must be absolute", "C:\\Tovrane"},
        {base + "\\a\\..\\b", "path must not contain . or ..", join(base, "a")},
        {base + "\\.\\..\\c", "path must not contain . or ..", join(base, "c")},
        {"C:\\", "refusing a drive root", ""},
        {join(windir, "tovrane-e2e"), "refusing a path inside the Windows folder",
         join(windir, "tovrane-e2e")},
        {join(startup, "tovrane-e2e"), "refusing a path inside an autostart folder",
         join(startup, "tovrane-e2e")},
        {"C:\\users\\someone-else\\Tovrane", "refusing a path inside another user's profile",
         "C:\\users\\someone-else"},
        {foreign, "refusing a folder that is not empty and holds no Tovrane install", ""},
        // Spellings Windows resolves to another folder than the one written.
        {"\\\\?\\" + join(windir, "tovrane-e2e"), "refusing a path inside the Windows folder",
         join(windir, "tovrane-e2e")},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Tovrane", "refusing a device or volume path", ""},
        {"\\\\.\\" + join(windir, "tovrane-e2e"), "refusing a path inside the Windows folder",
         join(windir, "tovrane-e2e")},
        {"\\\\.\\PhysicalDrive0\\Tovrane", "refusing a device or volume path", ""},
        {"\\\\localhost\\C$\\tovrane-e2e\\unc",
         "refusing a network path to this machine or an administrative share", "C:\\tovrane-e2e\\unc"},
        {"\\\\127.0.0.1\\c\\tovrane-e2e\\unc",
         "refusing a network path to this machine or an administrative share", "C:\\tovrane-e2e\\unc"},
        {"C:\\PROGRA~1\\Tovrane", "refusing a short (8.3) name", "C:\\Program Files\\Tovrane"},
        {join(base, "LONGFO~1"), "refusing a short (8.3) name", join(base, "LONGFO~1")},
        {join(base, "Data."), "refusing a name that ends in a dot or a blank", join(base, "Data")},
        {join(base, "Data "), "refusing a name that ends in a dot or a blank", join(base, "Data")},
        {join(base, "Data. \\x"), "refusing a name that ends in a dot or a blank", join(base, "Data")},
        {join(base, "Data:stream"), "refusing a name with a colon", join(base, "Data")},
        // Names Windows opens as devices: refused before the folder above them is made.
        {join(base, "Tov13\\conin$"), "refusing a device name", join(base, "Tov13")},
        {join(base, "Tovrane\\CON"), "refusing a device name", join(base, "Tovrane")},
        {join(base, "Tovrane\\nul.txt"), "refusing a device name", join(base, "Tovrane")},
        // (A device name "exists" on Windows: the listing below shows nothing was made.)
        {join(base, "com1\\Data"), "refusing a device name", ""},
        // The profile's own known folders, themselves.
        {host::known_folders::path(host::known_folders::Id::Pictures).path,
         "refusing a known folder of a profile", ""},
        {host::known_folders::path(host::known_folders::Id::Music).path,
         "refusing a known folder of a profile", ""},
        // A link made from the Linux side: Wine shows it as a reparse point.
        {join(links, "link\\made-here"), "refusing a path through a link or reparse point",
         join(links, "real\\made-here")},
    };
    for (const Refusal& r : table) {
        const auto out = elevate(r.folder);
        EXPECT_EQ(out.exit_code, 1) << r.folder;
        EXPECT_EQ(out.err, "elevate-mkdir: " + r.reason + "\n") << r.folder;
        EXPECT_EQ(out.out, "") << r.folder;
        if (!r.untouched.empty()) {
            EXPECT_FALSE(host::fs::exists(r.untouched)) << r.folder;
        }
    }
    // The foreign folder is as it was; nothing else appeared beside it.
    EXPECT_EQ(host::fs::read_file(join(foreign, "notes.txt")), "someone else's");
    std::vector<std::string> names;
    for (const auto& e : host::fs::list_dir(base)) names.push_back(e.name);
    EXPECT_THAT(names, ::testing::ElementsAre("foreign"));
}

TEST_F(ElevatedMode, RefusesAMissingOrUnknownAccountBeforeCreatingAnything) {
    const std::string folder = join(base, "no-account");
    struct Case {
        std::vector<host::process::Arg> args;
        std::string line;
    };
    const std::vector<Case> table = {
        {{"--elevate-mkdir", host::process::Arg(folder)}, "elevate-mkdir: missing --grant user\n"},
        {{"--elevate-mkdir", host::process::Arg(folder), "--grant"}, "elevate-mkdir: missing --grant user\n"},
        {{"--elevate-mkdir", host::process::Arg(folder), "--grant", ""},
         "elevate-mkdir: missing --grant user\n"},
        {{"--elevate-mkdir", host::process::Arg(folder), "--grant", "NOWHERE\\nobody-at-all"},
         "elevate-mkdir: unknown account: NOWHERE\\nobody-at-all\n"},
        {{"--grant", e2e::this_account(), "--elevate-mkdir"}, "elevate-mkdir: missing path argument\n"},
    };
    for (const Case& c : table) {
        const auto out = elevate(c.args);
        EXPECT_EQ(out.exit_code, 1) << c.line;
        EXPECT_EQ(out.err, c.line);
    }
    EXPECT_FALSE(host::fs::exists(folder));
}

TEST_F(ElevatedMode, CreatesAndGrantsAGoodFolderWithItsMissingParents) {
    // A name well outside ASCII: the UTF-16 command line reaches the checks
    // and the creation intact.
    const std::string folder = join(base, "Spiele Ü\\토브레인 ゲーム");
    const auto out = elevate(folder);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    ASSERT_TRUE(host::fs::is_dir(folder));
    // The grant is what lets the install write there afterwards.
    host::fs::write_file(join(folder, "probe.txt"), "written");
    EXPECT_EQ(host::fs::read_file(join(folder, "probe.txt")), "written");

    // The --grant may come first; an existing install of the suite is granted
    // again with what is in it.
    const std::string install = join(base, "Existing");
    host::fs::create_dirs(install);
    host::fs::write_file(join(install, "tovrane-core.exe"), "old program");
    const auto again =
        elevate({"--grant", e2e::this_account(), "--elevate-mkdir", host::process::Arg(install)});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(host::fs::read_file(join(install, "tovrane-core.exe")), "old program");
}

// A path longer than the old 260-unit limit: Wine gives no final path of
// such a folder through GetFinalPathNameByHandleW ("more data is
// available" whatever the buffer), which failed the check of the folder made
// and left both folders behind.
TEST_F(ElevatedMode, CreatesAndGrantsAFolderWhosePathIsLongerThanTheOldLimit) {
    const std::string folder = join(join(base, std::string(150, 'a')), std::string(150, 'b'));
    ASSERT_GT(folder.size(), 300u);
    const auto out = elevate(folder);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    ASSERT_TRUE(host::fs::is_dir(folder));
    host::fs::write_file(join(folder, "probe.txt"), "written");
    EXPECT_EQ(host::fs::read_file(join(folder, "probe.txt")), "written");
}

// The test prefix has no drive onto the host's "/" (Wine's default Z:): the
// product under test cannot create anything among the host's system folders.
TEST_F(ElevatedMode, TheTestPrefixReachesNothingOfTheHostOutsideTheClone) {
    // Stops here with the drive there: the run below would then create a
    // folder on the host.
    ASSERT_FALSE(host::fs::exists("Z:\\"));
    EXPECT_THROW((void)fixtures::wine_path("/etc"), std::runtime_error);
    const auto out = elevate("Z:\\etc\\tovrane-e2e");
    EXPECT_NE(out.exit_code, 0) << out.err;
    EXPECT_FALSE(host::fs::exists("Z:\\etc"));
}

}  // namespace

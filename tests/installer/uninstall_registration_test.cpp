/*
 * Exercises register_uninstall_entry by running it against a temporary host and reading back what
 * it left in two places: the per-user uninstall key and the install folder. Files are laid out
 * through host paths while the code under test gets Windows paths, so "Games/Tovrane" and
 * C:\Games\Tovrane name the same folder. Key choice, copying the running installer, the fallback
 * for the uninstall command and the estimated size are each checked from their visible results.
 * The last two tests cover directory_size, first directly and then through a registration whose
 * folder cannot be listed.
 */
#include "installer/install/uninstall_registration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <variant>

#include "fixtures/files.hpp"
#include "fixtures/ordinary_user.hpp"
#include "fixtures/temp_host.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/memory_registry.hpp"
#include "host/os_error.hpp"
#include "host/registry.hpp"
#include "updater/uninstall_entries.hpp"

namespace {

namespace nfs = std::filesystem;
namespace reg = host::registry;
using installer::register_uninstall_entry;
using updater::UninstallEntry;

// A value read back: text for the string types, a number for REG_DWORD.
using Data = std::variant<std::string, std::uint32_t>;

// Collects the values that a registration may write under one key, so that a test can compare the
// whole entry at once. A key that cannot be opened gives an empty map and a value that cannot be
// read is left out, so absence shows up as a missing name instead of an error.
std::map<std::string, Data> read_entry(const std::string& key_name) {
    std::map<std::string, Data> values;
    reg::KeyGuard key;
    const std::u16string path = std::u16string(updater::kUninstallKey) + u"\\" + reg::to_utf16(key_name);
    if (reg::open_key(reg::kCurrentUser, path, reg::kKeyRead, key.out()) != reg::kSuccess)
        return values;
    for (const char16_t* name :
         {u"DisplayName", u"DisplayVersion", u"Publisher", u"InstallLocation", u"UninstallString",
          u"DisplayIcon", u"NoModify", u"NoRepair", u"EstimatedSize"}) {
        // The buffer and the size are set up afresh for each name, because the query overwrites
        // size with the length of the value it found.
        std::vector<std::uint8_t> data(4096);
        reg::ValueType type = 0;
        std::uint32_t size = static_cast<std::uint32_t>(data.size());
        if (reg::query_value(key.get(), name, &type, data.data(), &size) != reg::kSuccess)
            continue;
        if (type == reg::kRegSz) {
            // Written with exactly one terminating NUL, counted in the size.
            EXPECT_GE(size, 2u);
            // Strings are stored as UTF-16, so the terminator is two zero bytes. An empty string
            // is therefore exactly 2 bytes, and only from 4 bytes on is there a preceding
            // character that could be a surplus NUL.
            EXPECT_EQ(data[size - 2] | data[size - 1], 0);
            if (size >= 4) {
                EXPECT_NE(data[size - 4] | data[size - 3], 0);
            }
            values[reg::to_utf8_lossy(name)] = updater::decode_registry_string(data.data(), size, false);
        } else if (type == reg::kRegDword && size == 4) {
            // The number is little-endian: bytes 02 00 00 00 give 2. The top byte is widened to
            // unsigned before its shift, since shifting a byte of 0x80 or more by 24 would not fit
            // in a signed int.
            values[reg::to_utf8_lossy(name)] =
                std::uint32_t(data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24);
        } else {
            // A wrong type, or a REG_DWORD that is not 4 bytes long, becomes text that matches no
            // expected value, so the failed comparison prints the type number.
            values[reg::to_utf8_lossy(name)] = "unexpected type " + std::to_string(type);
        }
    }
    return values;
}

// Gives each test its own host, with helpers that take paths relative to drive C. The running_
// path and "Downloads/setup.exe" are the same file, but it exists only in tests that write it.
class Registration : public ::testing::Test {
  protected:
    nfs::path c(const std::string& rel) const { return host_.drive_c() / rel; }
    void write(const std::string& rel, const std::string& content) { fixtures::write_file(c(rel), content); }
    std::string read(const std::string& rel) const { return fixtures::read_file(c(rel)); }

    // The downloaded installer the tests run "as".
    const std::string installer_bytes_ = "MZ the installer's own bytes";
    const std::string running_ = "C:\\Downloads\\setup.exe";
    fixtures::TempHost host_;
};

TEST_F(Registration, FirstInstallWritesEveryValueAndCopiesTheInstaller) {
    write("Downloads/setup.exe", installer_bytes_);
    write("Games/Tovrane/Tovrane.exe", std::string(3000, 'x'));
    write("Games/Tovrane/tovrane-installer.exe", "an older installer");  // replaced
    host::log::Capture log;
    // The doubled v checks that the whole run of leading v's is dropped from the version, not just
    // one: "vv1.4.0" is stored as "1.4.0".
    ASSERT_EQ(register_uninstall_entry("C:\\Games\\Tovrane", "vv1.4.0", running_), std::nullopt);

    EXPECT_EQ(updater::list_uninstall_entries(),
              (std::vector<UninstallEntry>{{"Tovrane", "C:\\Games\\Tovrane"}}));
    EXPECT_EQ(read("Games/Tovrane/tovrane-installer.exe"), installer_bytes_);
    // The size is rounded down: 3028 bytes are 2.96 KiB and are stored as 2. Comparing whole maps
    // also makes a missing value fail, not only a wrong one.
    const std::map<std::string, Data> expected = {
        {"DisplayName", "Tovrane"},
        {"DisplayVersion", "1.4.0"},
        {"Publisher", "Quillfen"},
        {"InstallLocation", "C:\\Games\\Tovrane"},
        {"UninstallString", "\"C:\\Games\\Tovrane\\tovrane-installer.exe\" --uninstall"},
        {"DisplayIcon", "C:\\Games\\Tovrane\\Tovrane.exe"},
        {"NoModify", 1u},
        {"NoRepair", 1u},
        // The copy is counted: 3000 + 28 bytes in whole KiB.
        {"EstimatedSize", 2u},
    };
    EXPECT_EQ(read_entry("Tovrane"), expected);
    EXPECT_TRUE(
        log.contains(host::log::Level::Info,
                     "[Registry] Registered uninstall entry Tovrane (Tovrane) at C:\\Games\\Tovrane"));
    // No temporary copy is left beside it.
    EXPECT_EQ(std::distance(nfs::directory_iterator(c("Games/Tovrane")), {}), 2);
}

// The first folder takes the plain key name, and a different folder gets a suffixed one, so
// neither registration overwrites the other.
TEST_F(Registration, ReinstallKeepsItsKeyAndAnotherFolderGetsItsOwn) {
    write("Downloads/setup.exe", installer_bytes_);
    write("Games/Tovrane/tovrane-gui.exe", "gui");
    ASSERT_EQ(register_uninstall_entry("C:\\Games\\Tovrane", "1.3.0", running_), std::nullopt);
    // Another spelling of the same folder reuses the entry.
    ASSERT_EQ(register_uninstall_entry("c:\\games\\tovrane\\", "V1.4.0", running_), std::nullopt);
    write("Other/Tovrane.exe", "gui");
    ASSERT_EQ(register_uninstall_entry("C:\\Other", "1.4.0", running_), std::nullopt);

    // Reusing the entry still rewrites it: InstallLocation now holds the spelling given last, with
    // its lower case and trailing backslash.
    EXPECT_EQ(updater::list_uninstall_entries(),
              (std::vector<UninstallEntry>{
                  {"Tovrane", "c:\\games\\tovrane\\"},
                  {"Tovrane-" + installer::entry_suffix("C:\\Other"), "C:\\Other"},
              }));
    auto first = read_entry("Tovrane");
    EXPECT_EQ(first["DisplayName"], Data("Tovrane"));
    EXPECT_EQ(first["DisplayVersion"], Data("V1.4.0"));  // only lower-case v is dropped
    // This folder holds tovrane-gui.exe and not Tovrane.exe, so the icon falls to that name. The
    // trailing backslash of the folder is not doubled when the file name is joined on.
    EXPECT_EQ(first["DisplayIcon"], Data("c:\\games\\tovrane\\tovrane-gui.exe"));
    auto second = read_entry("Tovrane-" + installer::entry_suffix("C:\\Other"));
    // The folder is added to the display name of the second entry, which keeps the two apart in a
    // list of installed programs.
    EXPECT_EQ(second["DisplayName"], Data("Tovrane (C:\\Other)"));
    EXPECT_EQ(second["UninstallString"], Data("\"C:\\Other\\tovrane-installer.exe\" --uninstall"));
    EXPECT_EQ(read("Other/tovrane-installer.exe"), installer_bytes_);
}

// Pins the suffix to fixed digits, since it is part of the registry key name: any change to the
// normalising or the hashing would name the same folder's key differently.
TEST_F(Registration, KeySuffixOfTheNormalisedFolder) {
    const std::string other = "dd4e1583";  // SHA-256 of "d:\other"
    for (const char* folder : {"D:\\Other", "d:\\other\\", "D:\\OTHER//"})
        EXPECT_EQ(installer::entry_suffix(folder), other) << folder;
    // Lower-casing and trimming trailing slashes are all that these cases fold together. An inner
    // forward slash is not turned into a backslash, so D:/Other hashes as another folder.
    EXPECT_EQ(installer::entry_suffix("D:/Other"), "30e6d820");
}

// Here source and target of the copy are one file. A plain copy that opens the target for writing
// would empty the source before reading it, so the content is checked after each attempt.
TEST_F(Registration, RunningFromTheInstallFolderLeavesTheProgramIntact) {
    write("Games/Tovrane/tovrane-installer.exe", installer_bytes_);
    // The same file by another spelling, and by another name (a link).
    for (const char* running :
         {"C:\\Games\\Tovrane\\tovrane-installer.exe", "C:\\GAMES\\tovrane\\.\\TOVRANE-INSTALLER.EXE"}) {
        ASSERT_EQ(register_uninstall_entry("C:\\Games\\Tovrane", "1.4.0", std::string(running)),
                  std::nullopt);
        EXPECT_EQ(read("Games/Tovrane/tovrane-installer.exe"), installer_bytes_) << running;
    }
    nfs::create_directories(c("Elsewhere"));
    nfs::create_hard_link(c("Games/Tovrane/tovrane-installer.exe"), c("Elsewhere/setup.exe"));
    // The hard link has a different path but the same underlying file, so comparing paths, however
    // normalised, would not notice that there is nothing to copy.
    EXPECT_FALSE(installer::copy_running_installer("C:\\Elsewhere\\setup.exe",
                                                   "C:\\Games\\Tovrane\\tovrane-installer.exe"));
    ASSERT_EQ(
        register_uninstall_entry("C:\\Games\\Tovrane", "1.4.0", std::string("C:\\Elsewhere\\setup.exe")),
        std::nullopt);
    EXPECT_EQ(read("Games/Tovrane/tovrane-installer.exe"), installer_bytes_);
    // The command names the program in the install folder, not the link it was started from.
    EXPECT_EQ(read_entry("Tovrane")["UninstallString"],
              Data("\"C:\\Games\\Tovrane\\tovrane-installer.exe\" --uninstall"));
}

TEST_F(Registration, UninstallerPathWithoutACopy) {
    nfs::create_directories(c("Games/Tovrane"));
    // The running program unknown and no earlier copy: empty; no GUI: the
    // icon names the GUI that should be there.
    ASSERT_EQ(register_uninstall_entry("C:\\Games\\Tovrane", "1.4.0", std::nullopt), std::nullopt);
    auto values = read_entry("Tovrane");
    EXPECT_EQ(values["UninstallString"], Data(""));
    EXPECT_EQ(values["DisplayIcon"], Data("C:\\Games\\Tovrane\\tovrane-gui.exe"));
    // An empty folder has a known size, so the value is written as 0. That differs from a folder
    // that cannot be listed, where the value is left out.
    EXPECT_EQ(values["EstimatedSize"], Data(0u));
    // A copy that cannot be made: the running program itself.
    ASSERT_EQ(register_uninstall_entry("C:\\Games\\Tovrane", "1.4.0", std::string("C:\\Missing\\setup.exe")),
              std::nullopt);
    EXPECT_EQ(read_entry("Tovrane")["UninstallString"], Data("\"C:\\Missing\\setup.exe\" --uninstall"));
    EXPECT_FALSE(nfs::exists(c("Games/Tovrane/tovrane-installer.exe")));
}

TEST_F(Registration, RegistryFailuresReturnTheSystemText) {
    write("Downloads/setup.exe", installer_bytes_);
    nfs::create_directories(c("Games/Tovrane"));
    auto memory = std::make_shared<reg::MemoryBackend>();
    reg::ScopedBackend scoped(memory);
    const std::u16string key = std::u16string(updater::kUninstallKey) + u"\\Tovrane";

    // Only creating this one key fails. The key is created before the installer is copied, so this
    // failure leaves the folder untouched.
    memory->fail(reg::Operation::Create, key, reg::kAccessDenied);
    EXPECT_EQ(register_uninstall_entry("C:\\Games\\Tovrane", "1.4.0", running_),
              "Access is denied. (os error 5)");
    EXPECT_FALSE(nfs::exists(c("Games/Tovrane/tovrane-installer.exe")));  // nothing after the key

    // A fresh backend takes over here, so the create failure set on the first one no longer
    // applies and the registration gets as far as writing values. The scoped objects are undone in
    // reverse order.
    auto failing_writes = std::make_shared<reg::MemoryBackend>();
    reg::ScopedBackend scoped_writes(failing_writes);
    failing_writes->fail(reg::Operation::SetValue, key, reg::kAccessDenied);
    EXPECT_EQ(register_uninstall_entry("C:\\Games\\Tovrane", "1.4.0", running_),
              "Access is denied. (os error 5)");
}

TEST(DirectorySize, WholeTreeLinksNotEnteredUnreadablePartsAsThePartSays) {
    fixtures::TempHost host;
    const auto c = [&](const std::string& rel) { return host.drive_c() / rel; };
    fixtures::write_file(c("Dir/one"), std::string(1000, 'x'));
    fixtures::write_file(c("Dir/a/two"), std::string(23, 'x'));
    fixtures::write_file(c("Dir/a/b/three"), std::string(1, 'x'));
    // The link points back at its own ancestor, so a walk that followed it would go round in
    // circles. The expected total is 1000 + 23 + 1 = 1024 bytes.
    nfs::create_directory_symlink(c("Dir"), c("Dir/a/loop"));
    EXPECT_EQ(installer::directory_size("C:\\Dir"), 1024u);  // the link is not entered
    // A missing folder and a path that names a file both count as 0 and do not throw.
    EXPECT_EQ(installer::directory_size("C:\\Missing"), 0u);
    EXPECT_EQ(installer::directory_size("C:\\Dir\\one"), 0u);

    // Permission bits do not hold root back, so the checks below need the rights of an ordinary
    // user.
    fixtures::OrdinaryUser user(host.root());
    nfs::permissions(c("Dir/a"), nfs::perms::none);
    EXPECT_EQ(installer::directory_size("C:\\Dir"), 1000u);  // the unreadable subfolder counts 0
    nfs::permissions(c("Dir"), nfs::perms::none);
    // When the top folder itself cannot be listed the call throws instead of answering 0, which
    // lets a caller tell an unknown size from an empty folder.
    EXPECT_THROW(installer::directory_size("C:\\Dir"), host::OsError);
    // The outer folder must be opened up first, as Dir/a cannot be reached through a folder
    // without search permission.
    nfs::permissions(c("Dir"), nfs::perms::owner_all);
    nfs::permissions(c("Dir/a"), nfs::perms::owner_all);
}

TEST(DirectorySize, AnUnlistableInstallFolderLeavesTheSizeOut) {
    fixtures::TempHost host;
    fixtures::write_file(host.drive_c() / "Downloads.exe", "MZ");
    nfs::create_directories(host.drive_c() / "Games/Tovrane");
    reg::KeyGuard key;
    {
        fixtures::OrdinaryUser user(host.root());
        // Write and search permission without read: the installer can still be copied in by name,
        // but the folder cannot be listed, so only the size calculation fails.
        nfs::permissions(host.drive_c() / "Games/Tovrane", nfs::perms::owner_write | nfs::perms::owner_exec);
        ASSERT_EQ(register_uninstall_entry("C:\\Games\\Tovrane", "1.4.0", std::string("C:\\Downloads.exe")),
                  std::nullopt);
        auto values = read_entry("Tovrane");
        // Registration still succeeds and the other values stand. Presence is tested with count
        // because indexing the map would insert the missing name.
        EXPECT_EQ(values.count("EstimatedSize"), 0u);
        EXPECT_EQ(values["NoRepair"], Data(1u));
        nfs::permissions(host.drive_c() / "Games/Tovrane", nfs::perms::owner_all);
    }
}

}  // namespace

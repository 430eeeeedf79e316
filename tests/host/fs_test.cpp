// What only the Linux backend's files do: the emulated prefix's mapping,
// links and FIFOs made from the Linux side, the executable bit, the derived
// temporary folder and the Z: drive. The rest is the files contract
// (fs_contract_test.cpp).
#include "host/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "fixtures/outcome.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/scoped_var.hpp"

namespace {

using host::fs::FileType;

// Reads through the standard library on a native path, not through host::fs, so a check on written
// bytes does not rest on the code under test. Binary mode and the iterator pair keep embedded
// NULs. A file that cannot be opened reads as an empty string.
std::string read_native(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The name comes from the password database by effective user id, not from an environment
// variable. The running user needs an entry there, since getpwuid answers null without one.
std::string user_name() {
    return getpwuid(geteuid())->pw_name;
}

TEST(Fs, FilesAndFoldersThroughTheMapping) {
    fixtures::TempHost host;
    // The "." component drops out, so the folders land in drive_c/Tovrane/Data/sub.
    host::fs::create_dirs(R"(C:\Tovrane\.\Data\sub)");
    EXPECT_TRUE(std::filesystem::is_directory(host.drive_c() / "Tovrane" / "Data" / "sub"));
    // Names are found in any letter case, as on Windows.
    host::fs::create_dirs(R"(c:/TOVRANE/data/Sub)");
    // One entry at the top means the second call reused Tovrane; a case-sensitive lookup would
    // have made TOVRANE beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host.drive_c()), {}), 1);
    host::fs::create_dirs(R"(C:\Tovrane\Data)");  // existing: fine

    // The explicit length of 7 keeps the NUL and what follows; built from the literal alone, the
    // string would end after "one".
    host::fs::write_file(R"(C:\Tovrane\Data\a.txt)", std::string("one\0two", 7));
    EXPECT_EQ(read_native(host.drive_c() / "Tovrane" / "Data" / "a.txt"), std::string("one\0two", 7));
    EXPECT_EQ(host::fs::read_file(R"(C:/Tovrane/Data/a.txt)"), std::string("one\0two", 7));
    // Five bytes replace seven, so the write has to cut the file: without that the old tail would
    // stay and the read would give "shortwo".
    host::fs::write_file(R"(C:\Tovrane\Data\a.txt)", "short");
    EXPECT_EQ(host::fs::read_file(R"(C:\Tovrane\Data\a.txt)"), "short");

    EXPECT_EQ(host::fs::type_of(R"(C:\Tovrane\Data\a.txt)"), FileType::File);
    EXPECT_EQ(host::fs::type_of(R"(C:\Tovrane\Data)"), FileType::Directory);
    EXPECT_EQ(host::fs::type_of(R"(C:\Tovrane\missing)"), FileType::None);
    // type_of follows links unless its second argument is false. A link to a folder is then a
    // Directory or a Symlink, and a broken link is None or a Symlink.
    std::filesystem::create_symlink(host.drive_c() / "Tovrane" / "Data", host.drive_c() / "link");
    EXPECT_EQ(host::fs::type_of(R"(C:\link)"), FileType::Directory);
    EXPECT_EQ(host::fs::type_of(R"(C:\link)", false), FileType::Symlink);
    std::filesystem::create_symlink(host.drive_c() / "gone", host.drive_c() / "broken");
    EXPECT_EQ(host::fs::type_of(R"(C:\broken)"), FileType::None);
    EXPECT_EQ(host::fs::type_of(R"(C:\broken)", false), FileType::Symlink);
    host::fs::remove_file(R"(C:\broken)");  // the link goes, not its target

    host::fs::copy_file(R"(C:\Tovrane\Data\a.txt)", R"(C:\Tovrane\b.txt)");
    host::fs::rename(R"(C:\Tovrane\b.txt)", R"(C:\Tovrane\Data\a.txt)");  // replaces
    EXPECT_FALSE(host::fs::exists(R"(C:\Tovrane\b.txt)"));

    // A native name holding "\" has no Windows path of its own: joined to
    // the folder it would name C:\x. It is not listed.
    std::ofstream(host.drive_c() / "Tovrane" / "Data" / "..\\..\\x") << "x";
    // The folder holds three native entries by now, but only the two that have a Windows path come
    // back, in name order.
    const auto entries = host::fs::list_dir(R"(C:\Tovrane\Data)");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(entries[0].type, FileType::File);
    EXPECT_EQ(entries[1].name, "sub");
    EXPECT_EQ(entries[1].type, FileType::Directory);
    EXPECT_EQ(host::fs::read_file(R"(C:\TOVRANE\DATA\A.TXT)"), "short");
    // Components that exist take the letter case found on disk (Tovrane, Data); the missing rest,
    // new\X, stays as the caller wrote it.
    EXPECT_EQ(host::to_native(R"(C:\TOVRANE\DATA\new\X)"), host.drive_c() / "Tovrane" / "Data" / "new" / "X");
    // Only Tovrane and link are left here, as broken was removed above. Capital T sorts before
    // small l. The listing reports a link as a link, where type_of would follow it by default.
    const auto top = host::fs::list_dir("C:\\");
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[1].name, "link");
    EXPECT_EQ(top[1].type, FileType::Symlink);

    host::fs::sync_dir(R"(C:\Tovrane\Data)");
    host::fs::remove_file(R"(C:\Tovrane\Data\a.txt)");
    host::fs::remove_empty_dir(R"(C:\Tovrane\Data\sub)");
    EXPECT_TRUE(host::fs::list_dir(R"(C:\Tovrane\Data)").empty());
    // The listing above is empty, but the native file with backslashes in its name is still in the
    // folder, so the removal has to fail.
    EXPECT_THROW(host::fs::remove_empty_dir(R"(C:\Tovrane\Data)"), host::OsError);  // not empty, though
}

// Files written for the program never go through a link planted in their
// place, and a FIFO or device is refused instead of blocking the reader.
TEST(Fs, LinksAreNotWrittenThroughAndFifosNotWaitedOn) {
    fixtures::TempHost host;
    fixtures::TempDir outside;
    // The victim lies outside the prefix, in a folder of its own, so a write that followed the
    // link would change a file the prefix does not contain.
    const auto victim = outside.path() / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, host.drive_c() / "link");
    EXPECT_EQ(fixtures::os_error_code([] { host::fs::write_file(R"(C:\link)", "x"); }), ELOOP);
    EXPECT_EQ(fixtures::os_error_code([] { host::fs::File(R"(C:\link)", host::fs::File::Mode::Write); }),
              ELOOP);
    // CreateNew answers EEXIST where the other modes answer ELOOP: the link itself already takes
    // the name, whatever it leads to.
    EXPECT_EQ(fixtures::os_error_code([] { host::fs::File(R"(C:\link)", host::fs::File::Mode::CreateNew); }),
              EEXIST);
    EXPECT_EQ(fixtures::os_error_code([] { host::fs::File(R"(C:\link)", host::fs::File::Mode::ReadNoLink); }),
              ELOOP);
    host::fs::write_file(R"(C:\source)", "new");
    EXPECT_EQ(fixtures::os_error_code([] { host::fs::copy_file(R"(C:\source)", R"(C:\link)"); }), ELOOP);
    EXPECT_EQ(fixtures::os_error_code([] { host::fs::FileLock::try_take(R"(C:\link)"); }), ELOOP);
    // Error codes alone would not show a file emptied before the refusal, so the content is
    // checked after all the attempts.
    EXPECT_EQ(read_native(victim), "keep");

    host::fs::File fresh(R"(C:\fresh)", host::fs::File::Mode::CreateNew);
    fresh.write_all("one");
    fresh.close();
    EXPECT_EQ(fixtures::os_error_code([] { host::fs::File(R"(C:\fresh)", host::fs::File::Mode::CreateNew); }),
              EEXIST);
    EXPECT_EQ(host::fs::read_file(R"(C:\fresh)"), "one");
    // ReadNoLink refuses links, not plain files. Asking for 64 bytes returns the three that are
    // there.
    EXPECT_EQ(host::fs::File(R"(C:\fresh)", host::fs::File::Mode::ReadNoLink).read_some(64), "one");

    ::alarm(20);  // a read that blocks ends the test here
    // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo((host.drive_c() / "fifo").c_str(), 0600), 0);
    // Reading, locking, opening and copying each have to refuse on their own. /dev/zero, reached
    // through Z:, would open at once but never reach an end, so a whole-file read of it would not
    // finish.
    for (const auto& read : std::vector<std::function<void()>>{
             [] { host::fs::read_file(R"(C:\fifo)"); }, [] { host::fs::FileLock::try_take(R"(C:\fifo)"); },
             [] { host::fs::File(R"(C:\fifo)", host::fs::File::Mode::Read); },
             [] { host::fs::copy_file(R"(C:\fifo)", R"(C:\copy)"); },
             [] { host::fs::read_file(R"(Z:\dev\zero)"); }}) {
        try {
            read();
            ADD_FAILURE() << "read";
        } catch (const host::OsError& e) {
            EXPECT_EQ(std::string(e.what()), "not a regular file");
        }
    }
    ::alarm(0);
}

TEST(Fs, CopyKeepsTheExecutableBit) {
    fixtures::TempHost host;
    host::fs::write_file(R"(C:\tool.bin)", "#!/bin/sh\n");
    std::filesystem::permissions(host.drive_c() / "tool.bin", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    // The target exists already, is longer and was made without the executable bit, so the copy
    // must cut the old content and also change the mode of an existing file.
    host::fs::write_file(R"(C:\copy.bin)", "older and longer content");
    host::fs::copy_file(R"(C:\tool.bin)", R"(C:\copy.bin)");
    EXPECT_EQ(host::fs::read_file(R"(C:\copy.bin)"), "#!/bin/sh\n");
    EXPECT_EQ(access((host.drive_c() / "copy.bin").c_str(), X_OK), 0);
}

// As on Windows, a file made under a program's name can be started (an
// installed suite program is written by the archive extraction through File).
TEST(Fs, FilesMadeUnderAProgramNameAreRunnable) {
    fixtures::TempHost host;
    using Mode = host::fs::File::Mode;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool runnable;
    };
    // The mode is captured by value because the returned function runs after this call has ended.
    const auto with_file = [](Mode mode) {
        return [mode](const std::string& path) {
            host::fs::File file(path, mode);
            file.write_all("x");
            file.close();
        };
    };
    const auto whole = [](const std::string& path) { host::fs::write_file(path, "x"); };
    // Only the last extension counts, in any letter case: .exe and .com make a file runnable.
    // notes.exe.txt ends in .txt, and plain exe has no extension at all. The runnable rows go
    // through write_file and the Write, CreateNew and Append modes, so each way of making a file
    // is covered.
    const Case cases[] = {
        {"app.exe", whole, true},
        {"Tool.EXE", with_file(Mode::Write), true},
        {"old.com", with_file(Mode::CreateNew), true},
        {"log.exe", with_file(Mode::Append), true},
        {"config.json", whole, false},
        {"notes.exe.txt", with_file(Mode::Write), false},
        {"setup.cmd", whole, false},
        {"exe", whole, false},
    };
    for (const auto& c : cases) {
        c.make(std::string("C:\\") + c.name);
        // This holds for root as well: Linux grants root X_OK on a regular file only if some
        // executable bit is set.
        EXPECT_EQ(access((host.drive_c() / c.name).c_str(), X_OK) == 0, c.runnable) << c.name;
        EXPECT_EQ(access((host.drive_c() / c.name).c_str(), R_OK | W_OK), 0) << c.name;
    }
    // A folder named like a program does not make its files runnable.
    host::fs::create_dir(R"(C:\bin.exe)");
    host::fs::write_file(R"(C:\bin.exe\readme)", "x");
    EXPECT_NE(access((host.drive_c() / "bin.exe" / "readme").c_str(), X_OK), 0);
}

TEST(Fs, TempDirRules) {
    fixtures::TempHost host;
    const std::string profile = "C:\\users\\" + user_name();
    // Derived: the profile's Temp folder, which is created like a real one.
    EXPECT_EQ(host::fs::temp_dir(), profile + "\\AppData\\Local\\Temp\\");
    EXPECT_TRUE(
        std::filesystem::is_directory(host.drive_c() / "users" / user_name() / "AppData" / "Local" / "Temp"));
    {
        // TMPDIR holds a native path. It comes back in Windows form on Z:, with the closing
        // backslash added.
        host::env::ScopedVar tmpdir("TMPDIR", "/var/tmp");
        EXPECT_EQ(host::fs::temp_dir(), "Z:\\var\\tmp\\");
    }
    // TMP wins over TEMP, TEMP over USERPROFILE, and C:\windows is the last resort. An empty value
    // counts as absent, so the row with an empty TMP gives D:\temp\. The result is normalised and
    // ends in exactly one backslash: D:/a/./b/../t becomes D:\a\t\.
    struct Case {
        std::optional<std::string> tmp, temp, profile;
        std::string expected;
    } const table[] = {
        {"D:\\tmp", "D:\\temp", "D:\\p", "D:\\tmp\\"},
        {"D:\\tmp\\", "D:\\temp", "D:\\p", "D:\\tmp\\"},
        {"D:/a/./b/../t", std::nullopt, std::nullopt, "D:\\a\\t\\"},
        {std::nullopt, "D:\\temp", "D:\\p", "D:\\temp\\"},
        {"", "D:\\temp", "D:\\p", "D:\\temp\\"},
        {std::nullopt, std::nullopt, "D:\\p", "D:\\p\\"},
        {std::nullopt, std::nullopt, std::nullopt, "C:\\windows\\"},
        {std::nullopt, std::nullopt, "", "C:\\windows\\"},
    };
    for (const auto& c : table) {
        // The three variables last for one pass of the loop, so no row sees the values of the row
        // before.
        host::env::ScopedVar tmp("TMP", c.tmp), temp("TEMP", c.temp), user("USERPROFILE", c.profile);
        EXPECT_EQ(host::fs::temp_dir(), c.expected);
    }
    // A relative value is made whole against the current folder.
    host::env::ScopedVar tmp("TMP", "rel");
    EXPECT_EQ(host::fs::temp_dir(), host::fs::current_dir() + "\\rel\\");
}

TEST(Fs, CurrentFolderAndExecutableInWindowsForm) {
    fixtures::TempHost host;
    const auto cwd = std::filesystem::current_path();
    // Converting to Windows form and back must give the same native folder. The tests are expected
    // to run from a folder outside the prefix, which is why the path starts with Z:.
    EXPECT_EQ(host::to_native(host::fs::current_dir()), cwd);
    EXPECT_EQ(host::fs::current_dir().substr(0, 3), "Z:\\");
    const std::string exe = host::fs::current_exe();
    EXPECT_EQ(host::to_native(exe), std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_TRUE(host::fs::is_file(exe));
}

TEST(Fs, FullPathResolvesAgainstTheCurrentFolder) {
    fixtures::TempHost host;
    const std::string cwd = host::fs::current_dir();
    EXPECT_EQ(host::fs::full_path("a\\..\\b"), cwd + "\\b");
    // A rooted path takes the drive of the current folder, here Z:. C:x names a drive the current
    // folder is not on, so it starts at that drive's root.
    EXPECT_EQ(host::fs::full_path("\\x"), "Z:\\x");
    EXPECT_EQ(host::fs::full_path("C:x"), "C:\\x");
    // Slashes turn into backslashes and ".." is resolved, while the small drive letter and the
    // closing separator stay as given.
    EXPECT_EQ(host::fs::full_path("c:/a/b/../c/"), "c:\\a\\c\\");
    EXPECT_EQ(host::fs::full_path(R"(\\?\C:\a\..\b)"), R"(\\?\C:\a\..\b)");
    // Going up from x stops at the share, which is the root of such a path and keeps its closing
    // backslash.
    EXPECT_EQ(host::fs::full_path(R"(//srv/share/x/..)"), R"(\\srv\share\)");
}

}  // namespace

namespace {

// Changes the current folder for one test and restores it.
class ScopedCwd {
  public:
    // The old folder is saved before the change. The current folder belongs to the whole process,
    // so two of these must nest and not overlap across threads.
    explicit ScopedCwd(const std::filesystem::path& p) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(p);
    }
    ~ScopedCwd() { std::filesystem::current_path(saved_); }

  private:
    std::filesystem::path saved_;
};

TEST(Fs, DriveRelativeAndRootedPathsFollowTheCurrentFolder) {
    fixtures::TempHost host;
    std::filesystem::create_directories(host.drive_c() / "work");
    // Declared after host and so destroyed first: the process leaves the temporary folder before
    // host goes away.
    ScopedCwd cwd(host.drive_c() / "work");
    EXPECT_EQ(host::fs::current_dir(), "C:\\work");
    EXPECT_EQ(host::fs::full_path("y"), "C:\\work\\y");
    // With the current folder on C:, a drive-relative path on C: continues from C:\work, in either
    // letter case of the drive. D: is another drive, so D:y starts at its root.
    EXPECT_EQ(host::fs::full_path("c:y"), "C:\\work\\y");
    EXPECT_EQ(host::fs::full_path("D:y"), "D:\\y");
    EXPECT_EQ(host::fs::full_path("\\z"), "C:\\z");
    EXPECT_EQ(host::to_native("C:y"), host.drive_c() / "work" / "y");
    EXPECT_EQ(host::to_native("\\z"), host.drive_c() / "z");
    host::fs::write_file("rel.txt", "r");
    EXPECT_EQ(host::fs::read_file("C:\\work\\rel.txt"), "r");
    // An empty path is an error and does not stand for the current folder.
    EXPECT_THROW(host::fs::read_file(""), host::OsError);
}

TEST(Fs, PrefixReachedThroughALinkStillReadsAsDriveC) {
    fixtures::TempHost host;
    fixtures::TempDir links;
    std::filesystem::create_symlink(host.root(), links.path() / "root");
    // The prefix is now configured through the link, while host.drive_c() still gives the folder's
    // own path.
    host::env::ScopedVar root("TOVRANE_HOST_ROOT", (links.path() / "root").string());
    std::filesystem::create_directories(host.drive_c() / "x");
    // getcwd and /proc report the resolved folder, not the link.
    EXPECT_EQ(host::from_native(std::filesystem::canonical(host.drive_c() / "x")), "C:\\x");
    // The spelling through the link has to map as well, so both the configured and the resolved
    // form of the root must be recognised.
    EXPECT_EQ(host::from_native(links.path() / "root" / "drive_c" / "x"), "C:\\x");
}

}  // namespace

// What every backend's files do: the same calls on the emulated prefix on
// Linux and on the real file system under Windows, with each system's own
// error codes. What only one system has (the prefix's mapping, links and
// FIFOs, the executable bit on Linux; long paths, a reader holding a file on
// Windows) stays in that system's own suite.
#include "host/fs.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "fixtures/outcome.hpp"
#include "fixtures/temp_host.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"

namespace {

using host::fs::FileType;
namespace fs = host::fs;

TEST(FsContract, FailuresCarryTheOsErrorTextAndKind) {
    fixtures::TempHost host;
    const auto at = [&](std::string_view relative) { return host.path(relative); };
#ifdef _WIN32
    const std::string itself = at("D\\..\\F");
#else
    const std::string itself = R"(c:\D\..\F)";
#endif
    host::fs::create_dirs(at(R"(d\inner)"));
    host::fs::write_file(at(R"(f)"), "x");
    using Kind = host::ErrorKind;
    struct Case {
        const char* what;
        std::function<void()> call;
        int code;          // on Linux
        int windows_code;  // on Windows
        Kind kind;
        // Windows refuses a folder opened as a file with "access denied".
        std::optional<Kind> windows_kind{};
    } const table[] = {
        {"read missing", [&] { host::fs::read_file(at(R"(missing)")); }, ENOENT, 2, Kind::NotFound},
        {"list missing", [&] { host::fs::list_dir(at(R"(missing)")); }, ENOENT, 3, Kind::NotFound},
        {"create existing", [&] { host::fs::create_dir(at(R"(d)")); }, EEXIST, 183, Kind::AlreadyExists},
        {"create below a file", [&] { host::fs::create_dirs(at(R"(f\x)")); }, ENOTDIR, 267, Kind::NotAFolder},
        {"create over a file", [&] { host::fs::create_dirs(at(R"(f)")); }, EEXIST, 183, Kind::AlreadyExists},
        {"remove non-empty", [&] { host::fs::remove_empty_dir(at(R"(d)")); }, ENOTEMPTY, 145, Kind::Other},
        {"rename missing", [&] { host::fs::rename(at(R"(missing)"), at(R"(y)")); }, ENOENT, 2,
         Kind::NotFound},
        {"copy a folder", [&] { host::fs::copy_file(at(R"(d)"), at(R"(y)")); }, EISDIR, 5, Kind::Other,
         Kind::AccessDenied},
        // The same file under another name: refused before it is emptied.
        {"copy onto itself", [&] { host::fs::copy_file(at(R"(f)"), itself); }, EBUSY, 32, Kind::Other},
        {"write into missing folder", [&] { host::fs::write_file(at(R"(no\x)"), ""); }, ENOENT, 3,
         Kind::NotFound},
        {"open missing", [&] { host::fs::File(at(R"(missing)"), host::fs::File::Mode::Read); }, ENOENT, 2,
         Kind::NotFound},
        {"create new over a file", [&] { host::fs::File(at(R"(f)"), host::fs::File::Mode::CreateNew); },
         EEXIST, 80, Kind::AlreadyExists},
        // A folder where a file is expected: Windows refuses opening one as a
        // file with "access denied", Linux opens it and refuses the read.
        {"rename a file onto a folder", [&] { host::fs::rename(at(R"(f)"), at(R"(d)")); }, EISDIR, 5,
         Kind::Other, Kind::AccessDenied},
        {"read a folder", [&] { host::fs::read_file(at(R"(d)")); }, EISDIR, 5, Kind::Other,
         Kind::AccessDenied},
        {"open a folder and read it",
         [&] { host::fs::File(at(R"(d)"), host::fs::File::Mode::Read).read_some(1); }, EISDIR, 5, Kind::Other,
         Kind::AccessDenied},
    };
    for (const auto& c : table) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const host::OsError& e) {
#ifdef _WIN32
            const int code = c.windows_code;
            const Kind kind = c.windows_kind.value_or(c.kind);
#else
            const int code = c.code;
            const Kind kind = c.kind;
#endif
            EXPECT_EQ(e.code(), code) << c.what;
            EXPECT_EQ(e.kind(), kind) << c.what;
            EXPECT_EQ(std::string(e.what()), host::os_error_text(code)) << c.what;
        }
    }
    EXPECT_EQ(host::fs::read_file(at(R"(f)")), "x");
    try {
        host::fs::read_file(at(R"(missing)"));
    } catch (const host::OsError& e) {
#ifdef _WIN32
        EXPECT_STREQ(e.what(), "The system cannot find the file specified. (os error 2)");
#else
        EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
#endif
    }
    // A failure made from a kind reads as the system's failure of that kind.
    for (Kind kind : {Kind::NotFound, Kind::AlreadyExists, Kind::NotAFolder, Kind::AccessDenied}) {
        const host::OsError made(kind);
        EXPECT_EQ(made.kind(), kind);
        EXPECT_EQ(std::string(made.what()), host::os_error_text(made.code()));
    }
#ifdef _WIN32
    EXPECT_STREQ(host::OsError(Kind::NotAFolder).what(), "The directory name is invalid. (os error 267)");
#else
    EXPECT_STREQ(host::OsError(Kind::NotAFolder).what(), "Not a directory (os error 20)");
#endif
    EXPECT_TRUE(host::is_permission_denied(host::error_code(Kind::AccessDenied)));
}

// One handle at a time holds a file's lock, another handle of this process
// included, until it lets go; the file stays for the next holder.
TEST(FsContract, AFileLockIsHeldByOneHandleAtATime) {
    using host::fs::FileLock;
    fixtures::TempHost host;
    host::fs::create_dirs(host.path("locks"));
    const std::string path = host.path(R"(locks\a.lock)");
    std::optional<FileLock> first = FileLock::try_take(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(FileLock::try_take(path));
    EXPECT_TRUE(FileLock::try_take(host.path(R"(locks\b.lock)")));
    first.reset();
    std::optional<FileLock> again = FileLock::try_take(path);
    ASSERT_TRUE(again);
    const FileLock moved = std::move(*again);
    again.reset();
    EXPECT_FALSE(FileLock::try_take(path));
    EXPECT_TRUE(host::fs::is_file(path));
    EXPECT_THROW(FileLock::try_take(host.path(R"(missing\x.lock)")), host::OsError);
    EXPECT_THROW(FileLock::try_take(host.path("locks")), host::OsError);
}

TEST(FsContract, RemoveIfPresentTakesFilesAndLinksAndFoldersOnlyWhenAsked) {
    fixtures::TempHost host;
    const auto c = host.drive_c();
    host::fs::create_dirs(host.path(R"(keep\inner)"));
    host::fs::write_file(host.path(R"(keep\inner\a.txt)"), "a");
    host::fs::write_file(host.path(R"(file.txt)"), "x");
#ifndef _WIN32
    std::filesystem::create_directory_symlink(c / "keep", c / "link");  // Wine cannot make one
#endif
    std::filesystem::create_directories(c / "tree" / "sub");
    std::ofstream(c / "tree" / "sub" / "b.txt") << "b";

    EXPECT_TRUE(host::fs::remove_if_present(host.path(R"(missing)")));
    EXPECT_TRUE(host::fs::remove_if_present(host.path(R"(missing\below)"), /*tree=*/true));
    EXPECT_TRUE(host::fs::remove_if_present(host.path(R"(file.txt)")));
    EXPECT_FALSE(std::filesystem::exists(c / "file.txt"));
#ifndef _WIN32
    // A link goes as a link: what it leads to stays whole.
    EXPECT_TRUE(host::fs::remove_if_present(host.path(R"(link)")));
    EXPECT_FALSE(std::filesystem::is_symlink(c / "link"));
    EXPECT_TRUE(std::filesystem::exists(c / "keep" / "inner" / "a.txt"));
#endif
    // A folder only when asked for the whole tree.
    EXPECT_FALSE(host::fs::remove_if_present(host.path(R"(tree)")));
    EXPECT_TRUE(std::filesystem::exists(c / "tree" / "sub" / "b.txt"));
    EXPECT_TRUE(host::fs::remove_if_present(host.path(R"(tree)"), /*tree=*/true));
    EXPECT_FALSE(std::filesystem::exists(c / "tree"));
    // What cannot be removed answers false instead of throwing.
    host::fs::set_readonly(host.path(R"(keep\inner\a.txt)"), true);
    EXPECT_FALSE(host::fs::remove_if_present(host.path(R"(keep)"), /*tree=*/true));
    EXPECT_TRUE(std::filesystem::exists(c / "keep" / "inner" / "a.txt"));
}

TEST(FsContract, OpenFileModes) {
    fixtures::TempHost host;
    {
        host::fs::File f(host.path(R"(log.txt)"), host::fs::File::Mode::Append);
        f.write_all("first\n");
        f.sync();
    }
    {
        // Two appenders share the file; neither overwrites the other.
        host::fs::File a(host.path(R"(log.txt)"), host::fs::File::Mode::Append);
        host::fs::File b(host.path(R"(log.txt)"), host::fs::File::Mode::Append);
        a.write_all("a\n");
        b.write_all("b\n");
        a.write_all("c\n");
        host::fs::File moved = std::move(b);
        moved.close();
        moved.close();
    }
    EXPECT_EQ(host::fs::read_file(host.path(R"(log.txt)")), "first\na\nb\nc\n");
    {
        host::fs::File r(host.path(R"(log.txt)"), host::fs::File::Mode::Read);
        EXPECT_EQ(r.read_some(6), "first\n");
        EXPECT_EQ(r.read_some(100), "a\nb\nc\n");
        EXPECT_EQ(r.read_some(100), "");
        EXPECT_THROW(r.write_all("x"), host::OsError);
    }
    {
        host::fs::File w(host.path(R"(log.txt)"), host::fs::File::Mode::Write);
        w.write_all("new");
    }
    EXPECT_EQ(host::fs::read_file(host.path(R"(log.txt)")), "new");

    // A new file, then several threads reading it at their own offsets.
    const std::string file = host.path("modes.txt");
    {
        host::fs::File created(file, host::fs::File::Mode::CreateNew);
        created.write_all("0123456789abc");
        created.sync();
    }
    host::fs::File reader(file, host::fs::File::Mode::Read);
    EXPECT_EQ(reader.size(), 13u);
    std::vector<std::thread> threads;
    std::vector<std::string> got(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            char buffer[4] = {};
            const std::size_t n = reader.read_at(static_cast<std::uint64_t>(i), buffer, 4);
            got[i].assign(buffer, n);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], std::string("0123456789abc").substr(i, 4));
    char tail[8];
    EXPECT_EQ(reader.read_at(10, tail, sizeof tail), 3u);
#ifndef _WIN32
    // Descriptors are not inherited by child processes.
    host::fs::File f(host.path(R"(log.txt)"), host::fs::File::Mode::Read);
    int cloexec_count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == host.drive_c() / "log.txt") {
            const int fd = std::stoi(entry.path().filename().string());
            cloexec_count += (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        }
    }
    EXPECT_EQ(cloexec_count, 1);
#endif
}

TEST(FsContract, WritesReadsAndReplacesFilesWithUnicodeNames) {
    fixtures::TempHost host;
    // Names beyond the ANSI code page reach the system whole.
    const std::string file = host.path("토브레인 Tovrané.txt");
    fs::write_file(file, "first");
    EXPECT_EQ(fs::read_file(file), "first");
    EXPECT_EQ(fs::file_size(file), 5u);
    EXPECT_EQ(fs::type_of(file), FileType::File);
    EXPECT_EQ(fs::type_of(host.path("")), FileType::Directory);
    EXPECT_EQ(fs::type_of(host.path("missing")), FileType::None);

    // The rename replaces the target atomically.
    const std::string next = host.path("next.tmp");
    fs::write_file(next, "second, longer");
    fs::rename(next, file);
    EXPECT_EQ(fs::read_file(file), "second, longer");
    EXPECT_FALSE(fs::exists(next));

    const auto entries = fs::list_dir(host.path(""));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "토브레인 Tovrané.txt");
    EXPECT_EQ(entries[0].type, FileType::File);

    // A NUL would cut the name short and name another file.
    EXPECT_NE(fixtures::os_error_code([&] { fs::write_file(file + std::string(1, '\0') + "x", ""); }), 0);
    EXPECT_EQ(fs::read_file(file), "second, longer");
}

TEST(FsContract, FoldersAreMadeWholeListedSortedAndRemovedAsATree) {
    fixtures::TempHost host;
    const std::string deep = host.path("a\\b\\c");
    fs::create_dirs(deep);
    fs::create_dirs(deep);  // an existing folder is fine
    EXPECT_TRUE(fs::is_dir(deep));

    for (const char* name : {"zeta.txt", "Alpha.txt", "beta"}) fs::write_file(host.path(name), name);
    std::vector<std::string> names;
    for (const auto& entry : fs::list_dir(host.path(""))) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha.txt", "a", "beta", "zeta.txt"}));

    // A read-only file stops the removal, as on Windows, until it is cleared.
    fs::write_file(deep + "\\locked.txt", "x");
    fs::set_readonly(deep + "\\locked.txt", true);
    EXPECT_TRUE(fs::is_readonly(deep + "\\locked.txt"));
    try {
        fs::remove_tree(host.path("a"));
        ADD_FAILURE() << "removed a read-only file";
    } catch (const host::OsError& e) {
        EXPECT_EQ(e.kind(), host::ErrorKind::AccessDenied) << e.what();
    }
    EXPECT_TRUE(fs::exists(deep + "\\locked.txt"));
    fs::set_readonly(deep + "\\locked.txt", false);
    EXPECT_FALSE(fs::is_readonly(deep + "\\locked.txt"));
    fs::remove_tree(host.path("a"));
    EXPECT_FALSE(fs::exists(host.path("a")));

    fs::remove_file(host.path("zeta.txt"));
    EXPECT_FALSE(fs::exists(host.path("zeta.txt")));
    fs::create_dir(host.path("empty"));
    fs::remove_empty_dir(host.path("empty"));
    EXPECT_FALSE(fs::exists(host.path("empty")));
}

TEST(FsContract, CopyRefusesTheSameFileUnderAnotherName) {
    fixtures::TempHost host;
    const std::string source = host.path("source.bin");
    fs::write_file(source, std::string(100000, 'x'));
    fs::write_file(host.path("target.bin"), "old and longer than nothing");
    fs::copy_file(source, host.path("target.bin"));
    EXPECT_EQ(fs::read_file(host.path("target.bin")), std::string(100000, 'x'));

    // Another letter case names the same file: emptying it would lose it.
#ifdef _WIN32
    constexpr int kSameFile = 32;  // ERROR_SHARING_VIOLATION
#else
    constexpr int kSameFile = EBUSY;
#endif
    EXPECT_EQ(fixtures::os_error_code([&] { fs::copy_file(source, host.path("SOURCE.BIN")); }), kSameFile);
    EXPECT_EQ(fs::file_size(source), 100000u);
    EXPECT_TRUE(fs::same_file(source, host.path("Source.Bin")));
    EXPECT_FALSE(fs::same_file(source, host.path("target.bin")));
    EXPECT_FALSE(fs::same_file(source, host.path("missing")));
}

TEST(FsContract, PathsOfTheProcess) {
    fixtures::TempHost host;
    const std::string temp = fs::temp_dir();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_TRUE(fs::is_dir(temp));

    const std::string exe = fs::current_exe();
    EXPECT_TRUE(host::winpath::is_absolute(exe)) << exe;
    EXPECT_TRUE(fs::is_file(exe)) << exe;

    const std::string cwd = fs::current_dir();
    EXPECT_TRUE(host::winpath::is_absolute(cwd)) << cwd;
    const std::string dir = host.path("dir");
    EXPECT_EQ(fs::full_path(dir + "\\a\\..\\b/c"), dir + "\\b\\c");
    EXPECT_EQ(fs::full_path("\\\\?\\C:\\x\\..\\y"), "\\\\?\\C:\\x\\..\\y");

    fs::write_file(host.path("real.txt"), "x");
    const std::string final = fs::final_path(host.path("REAL.TXT"));
    EXPECT_EQ(final.rfind("\\\\?\\", 0), 0u) << final;
    EXPECT_EQ(host::winpath::file_name(final), "real.txt");
    const auto real = fs::real_path(host.path("real.txt"));
    ASSERT_TRUE(real);
    EXPECT_TRUE(fs::same_file(*real, host.path("real.txt")));
    EXPECT_FALSE(fs::real_path(host.path("missing")));
    EXPECT_EQ(fixtures::os_error_code([&] { fs::final_path(host.path("missing")); }),
              host::error_code(host::ErrorKind::NotFound));
}

TEST(FsContract, PathsBeyondTheOldLengthLimitWork) {
    fixtures::TempHost host;
    std::string deep = host.path("");
    while (deep.size() < 400) deep = host::winpath::join(deep, "a rather long folder name 토브레인");
    fs::create_dirs(deep);
    const std::string file = host::winpath::join(deep, "module.json");
    fs::write_file(file, "{}");
    EXPECT_EQ(fs::read_file(file), "{}");
    EXPECT_EQ(fs::list_dir(deep).size(), 1u);
    fs::rename(file, file + ".bak");
    EXPECT_TRUE(fs::is_file(file + ".bak"));
    fs::remove_tree(host.path("a rather long folder name 토브레인"));
    EXPECT_TRUE(fs::list_dir(host.path("")).empty());
}

// A save beside a reader replaces the file: at once where the system allows
// it, and on Windows, which refuses to replace a file that a reader holds
// open (even one that shares deletion), once the reader lets go.
TEST(FsContract, ReplacingAFileHeldByAReaderSucceeds) {
    fixtures::TempHost host;
    const std::string target = host.path("config.json");
    fs::write_file(target, "old");
    fs::write_file(host.path("new.tmp"), "new");
    auto reader = std::make_unique<fs::File>(target, fs::File::Mode::Read);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader.reset();
    });
    EXPECT_EQ(fixtures::os_error_code([&] { fs::rename(host.path("new.tmp"), target); }), 0);
    closer.join();
    EXPECT_EQ(fs::read_file(target), "new");
}

}  // namespace

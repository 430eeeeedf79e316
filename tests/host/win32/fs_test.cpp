// The Win32 file layer, on the real file system of the Wine prefix.
#include "host/fs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "temp_folder.hpp"

namespace fs = host::fs;

namespace {

// Windows error codes the layer answers with.
constexpr int kFileNotFound = 2;
constexpr int kAccessDenied = 5;
constexpr int kSharingViolation = 32;
constexpr int kFileExists = 80;

int error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const host::OsError& e) {
        return e.code();
    }
    return 0;
}

}  // namespace

TEST(Win32Fs, WritesReadsAndReplacesFilesWithUnicodeNames) {
    fixtures::TempFolder dir;
    // Names beyond the ANSI code page reach the system whole.
    const std::string file = dir / "토브레인 Tovrané.txt";
    fs::write_file(file, "first");
    EXPECT_EQ(fs::read_file(file), "first");
    EXPECT_EQ(fs::file_size(file), 5u);
    EXPECT_EQ(fs::type_of(file), fs::FileType::File);
    EXPECT_EQ(fs::type_of(dir.path()), fs::FileType::Directory);
    EXPECT_EQ(fs::type_of(dir / "missing"), fs::FileType::None);

    // The rename replaces the target atomically.
    const std::string next = dir / "next.tmp";
    fs::write_file(next, "second, longer");
    fs::rename(next, file);
    EXPECT_EQ(fs::read_file(file), "second, longer");
    EXPECT_FALSE(fs::exists(next));

    const auto entries = fs::list_dir(dir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "토브레인 Tovrané.txt");
    EXPECT_EQ(entries[0].type, fs::FileType::File);

    EXPECT_EQ(error_of([&] { fs::read_file(dir / "missing"); }), kFileNotFound);
    // A NUL would cut the name short and name another file.
    EXPECT_NE(error_of([&] { fs::write_file(std::string(file) + std::string(1, '\0') + "x", ""); }), 0);
}

TEST(Win32Fs, FoldersAreMadeWholeListedSortedAndRemovedAsATree) {
    fixtures::TempFolder dir;
    const std::string deep = host::winpath::join(dir.path(), "a\\b\\c");
    fs::create_dirs(deep);
    fs::create_dirs(deep);  // an existing folder is fine
    EXPECT_TRUE(fs::is_dir(deep));
    EXPECT_EQ(error_of([&] { fs::create_dir(deep); }), 183);  // ERROR_ALREADY_EXISTS

    for (const char* name : {"zeta.txt", "Alpha.txt", "beta"}) fs::write_file(dir / name, name);
    std::vector<std::string> names;
    for (const auto& entry : fs::list_dir(dir.path())) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha.txt", "a", "beta", "zeta.txt"}));

    // A read-only file stops the removal, as on Windows, until it is cleared.
    fs::write_file(deep + "\\locked.txt", "x");
    fs::set_readonly(deep + "\\locked.txt", true);
    EXPECT_TRUE(fs::is_readonly(deep + "\\locked.txt"));
    EXPECT_EQ(error_of([&] { fs::remove_tree(dir / "a"); }), kAccessDenied);
    EXPECT_TRUE(fs::exists(deep + "\\locked.txt"));
    fs::set_readonly(deep + "\\locked.txt", false);
    fs::remove_tree(dir / "a");
    EXPECT_FALSE(fs::exists(dir / "a"));

    fs::remove_file(dir / "zeta.txt");
    EXPECT_FALSE(fs::exists(dir / "zeta.txt"));
    fs::create_dir(dir / "empty");
    fs::remove_empty_dir(dir / "empty");
    EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST(Win32Fs, CopyRefusesTheSameFileUnderAnotherName) {
    fixtures::TempFolder dir;
    fs::write_file(dir / "source.bin", std::string(100000, 'x'));
    fs::write_file(dir / "target.bin", "old and longer than nothing");
    fs::copy_file(dir / "source.bin", dir / "target.bin");
    EXPECT_EQ(fs::read_file(dir / "target.bin"), std::string(100000, 'x'));

    // Another letter case names the same file: emptying it would lose it.
    EXPECT_EQ(error_of([&] { fs::copy_file(dir / "source.bin", dir / "SOURCE.BIN"); }), kSharingViolation);
    EXPECT_EQ(fs::file_size(dir / "source.bin"), 100000u);
    EXPECT_TRUE(fs::same_file(dir / "source.bin", dir / "Source.Bin"));
    EXPECT_FALSE(fs::same_file(dir / "source.bin", dir / "target.bin"));
    EXPECT_FALSE(fs::same_file(dir / "source.bin", dir / "missing"));
}

TEST(Win32Fs, OpenModes) {
    fixtures::TempFolder dir;
    const std::string file = dir / "modes.txt";
    {
        fs::File created(file, fs::File::Mode::CreateNew);
        created.write_all("0123456789");
        created.sync();
    }
    EXPECT_EQ(error_of([&] { fs::File again(file, fs::File::Mode::CreateNew); }), kFileExists);
    {
        fs::File append(file, fs::File::Mode::Append);
        append.write_all("abc");
    }
    EXPECT_EQ(fs::read_file(file), "0123456789abc");

    fs::File reader(file, fs::File::Mode::Read);
    EXPECT_EQ(reader.size(), 13u);
    // Several threads read one file at their own offsets.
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

    {
        fs::File writer(file, fs::File::Mode::Write);  // truncates
        writer.write_all("new");
        writer.close();
    }
    EXPECT_EQ(fs::read_file(file), "new");
}

TEST(Win32Fs, PathsOfTheProcess) {
    fixtures::TempFolder dir;
    const std::string temp = fs::temp_dir();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_TRUE(fs::is_dir(temp));

    const std::string exe = fs::current_exe();
    EXPECT_TRUE(host::winpath::is_absolute(exe)) << exe;
    EXPECT_TRUE(fs::is_file(exe)) << exe;

    const std::string cwd = fs::current_dir();
    EXPECT_TRUE(host::winpath::is_absolute(cwd)) << cwd;
    EXPECT_EQ(fs::full_path(dir.path() + "\\a\\..\\b/c"), dir.path() + "\\b\\c");
    EXPECT_EQ(fs::full_path("\\\\?\\C:\\x\\..\\y"), "\\\\?\\C:\\x\\..\\y");

    fs::write_file(dir / "real.txt", "x");
    const std::string final = fs::final_path(dir / "REAL.TXT");
    EXPECT_EQ(final.rfind("\\\\?\\", 0), 0u) << final;
    EXPECT_EQ(host::winpath::file_name(final), "real.txt");
    const auto real = fs::real_path(dir / "real.txt");
    ASSERT_TRUE(real);
    EXPECT_TRUE(fs::same_file(*real, dir / "real.txt"));
    EXPECT_FALSE(fs::real_path(dir / "missing"));
    EXPECT_EQ(error_of([&] { fs::final_path(dir / "missing"); }), kFileNotFound);
}

TEST(Win32Fs, PathsBeyondTheOldLengthLimitWork) {
    fixtures::TempFolder dir;
    std::string deep = dir.path();
    while (deep.size() < 400) deep = host::winpath::join(deep, "a rather long folder name 토브레인");
    fs::create_dirs(deep);
    const std::string file = host::winpath::join(deep, "module.json");
    fs::write_file(file, "{}");
    EXPECT_EQ(fs::read_file(file), "{}");
    EXPECT_EQ(fs::list_dir(deep).size(), 1u);
    fs::rename(file, file + ".bak");
    EXPECT_TRUE(fs::is_file(file + ".bak"));
    fs::remove_tree(host::winpath::join(dir.path(), "a rather long folder name 토브레인"));
    EXPECT_TRUE(fs::list_dir(dir.path()).empty());
}

// Windows refuses to replace a file that a reader holds open, even one that
// shares deletion: a save beside a reader waits for it to let go.
TEST(Win32Fs, ReplacingAFileWaitsForItsReader) {
    fixtures::TempFolder dir;
    const std::string target = dir / "config.json";
    fs::write_file(target, "old");
    fs::write_file(dir / "new.tmp", "new");
    auto reader = std::make_unique<fs::File>(target, fs::File::Mode::Read);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader.reset();
    });
    EXPECT_EQ(error_of([&] { fs::rename(dir / "new.tmp", target); }), 0);
    closer.join();
    EXPECT_EQ(fs::read_file(target), "new");
}

// A folder where a file is expected is refused as Windows refuses opening
// one as a file; the empty path is the current folder, which exists.
TEST(Win32Fs, FoldersWhereFilesAreExpected) {
    fixtures::TempFolder dir;
    fs::create_dirs(dir / "folder\\inside");
    fs::write_file(dir / "x.tmp", "x");
    EXPECT_EQ(error_of([&] { fs::rename(dir / "x.tmp", dir / "folder"); }), kAccessDenied);
    EXPECT_EQ(error_of([&] { fs::read_file(dir / "folder"); }), kAccessDenied);
    EXPECT_EQ(error_of([&] { fs::File(dir / "folder", fs::File::Mode::Read); }), kAccessDenied);
    EXPECT_EQ(error_of([&] { fs::create_dirs(""); }), 0);
}

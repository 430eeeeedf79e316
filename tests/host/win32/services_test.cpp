// The smaller Win32 services: environment, known folders, locale, error
// texts, threads and the log outputs.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/known_folder_failure.hpp"
#include "host/known_folders.hpp"
#include "host/locale.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/scoped_var.hpp"
#include "host/thread.hpp"
#include "host/winpath.hpp"
#include "temp_folder.hpp"

namespace env = host::env;

// The values mix an accented letter with Hangul, which no single ANSI code page holds, so they
// come back intact only if both directions use the wide Win32 calls.
TEST(Win32Env, SetGetUnsetAndSnapshot) {
    constexpr const char* kName = "TOVRANE_TEST_VALUE";
    env::set(kName, "C:\\Spiele\\Tovrané 토브레인");
    EXPECT_EQ(env::get(kName), "C:\\Spiele\\Tovrané 토브레인");
    // Names match in any letter case, as Windows variable names do.
    EXPECT_EQ(env::get_text("tovrane_test_value"), "C:\\Spiele\\Tovrané 토브레인");
    // The snapshot has to list the variable under the name as it was set, with the same UTF-8
    // value that get() returns.
    const auto all = env::snapshot();
    EXPECT_NE(std::find(all.begin(), all.end(),
                        std::pair<std::string, std::string>(kName, "C:\\Spiele\\Tovrané 토브레인")),
              all.end());
    // Windows keeps entries such as "=C:" in the environment block to remember the current folder
    // of each drive. They are not variables, so the snapshot must leave them out.
    for (const auto& [name, value] : all) EXPECT_FALSE(name.empty() || name[0] == '=') << name;

    env::unset(kName);
    EXPECT_FALSE(env::get(kName));
    EXPECT_FALSE(env::is_derived(kName));
    // "=" ends the name in the environment block, so a name containing it, or an empty one, cannot
    // be stored. set() has to throw here instead of dropping the value silently.
    EXPECT_THROW(env::set("A=B", "x"), host::OsError);
    EXPECT_THROW(env::set("", "x"), host::OsError);

    // A value that is not valid Unicode (an unpaired surrogate) counts as
    // unset for text, and reads lossily otherwise.
    ::SetEnvironmentVariableW(L"TOVRANE_TEST_BROKEN", L"a\xD800z");
    EXPECT_FALSE(env::get_text("TOVRANE_TEST_BROKEN"));
    // get() puts U+FFFD, the three bytes EF BF BD, in place of the lone surrogate. In both
    // literals the "z" also ends the hex escape, as it is not a hex digit.
    EXPECT_EQ(env::get("TOVRANE_TEST_BROKEN"), "a\xEF\xBF\xBDz");
    env::unset("TOVRANE_TEST_BROKEN");
}

TEST(Win32Env, ScopedVarRestoresTheValueOrItsAbsence) {
    env::set("TOVRANE_TEST_SCOPED", "before");
    {
        // Three cases in one scope: a variable that had a value, one asked to be absent through
        // nullopt, and one that did not exist before. The closing brace ends them in reverse
        // order.
        env::ScopedVar changed("TOVRANE_TEST_SCOPED", "during");
        env::ScopedVar removed("TOVRANE_TEST_ABSENT", std::nullopt);
        env::ScopedVar added("TOVRANE_TEST_ADDED", "new");
        EXPECT_EQ(env::get("TOVRANE_TEST_SCOPED"), "during");
        EXPECT_EQ(env::get("TOVRANE_TEST_ADDED"), "new");
    }
    EXPECT_EQ(env::get("TOVRANE_TEST_SCOPED"), "before");
    // Restoring a variable that was absent means unsetting it, not leaving it with an empty value.
    EXPECT_FALSE(env::get("TOVRANE_TEST_ADDED"));
    env::unset("TOVRANE_TEST_SCOPED");
    EXPECT_TRUE(env::get("SystemRoot"));
    EXPECT_TRUE(host::winpath::is_absolute(env::system_root()));
}

TEST(Win32Env, ComputerNameIsTheSystems) {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    // GetComputerNameW takes the buffer size in characters, terminator included, and hands back
    // the length without it. That is why name + length is the end of the text below.
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(::GetComputerNameW(name, &length));
    const std::string expected(name, name + length);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(env::computer_name(), expected);
}

TEST(Win32KnownFolders, EveryFolderIsAnAbsolutePathAndFailuresCanBeInjected) {
    namespace kf = host::known_folders;
    for (const auto id :
         {kf::Id::Profile, kf::Id::Desktop, kf::Id::Documents, kf::Id::Downloads, kf::Id::Programs,
          kf::Id::RoamingAppData, kf::Id::LocalAppData, kf::Id::Windows, kf::Id::ProgramFiles,
          kf::Id::ProgramFilesX86, kf::Id::ProgramData, kf::Id::UserProfiles, kf::Id::Startup}) {
        const auto lookup = kf::path(id);
        // A failed lookup has no path worth checking, so the test stops here and prints the id and
        // the HRESULT.
        ASSERT_TRUE(lookup.ok()) << static_cast<int>(id) << " " << lookup.hresult;
        EXPECT_TRUE(host::winpath::is_absolute(lookup.path)) << lookup.path;
        EXPECT_TRUE(host::fs::is_dir(lookup.path)) << lookup.path;
    }
    // A machine folder is named whether it exists or not.
    const auto common_startup = kf::path(kf::Id::CommonStartup);
    ASSERT_TRUE(common_startup.ok()) << common_startup.hresult;
    EXPECT_TRUE(host::winpath::is_absolute(common_startup.path)) << common_startup.path;
    // The profile's folders lie in the profile, the profile in the Users folder.
    const std::string profile = kf::path(kf::Id::Profile).path;
    EXPECT_EQ(host::winpath::parent(kf::path(kf::Id::Desktop).path), profile);
    // These two paths come from separate lookups and may be spelled differently, so they are
    // compared as files on disk and not as text.
    EXPECT_TRUE(host::fs::same_file(*host::winpath::parent(profile), kf::path(kf::Id::UserProfiles).path));
    {
        // While this object lives, the lookup of Desktop answers with the given HRESULT, which
        // must come through unchanged. After the brace the real lookup has to work again.
        kf::ScopedFailure failure(kf::Id::Desktop, 0x80070002);
        const auto lookup = kf::path(kf::Id::Desktop);
        EXPECT_FALSE(lookup.ok());
        EXPECT_EQ(lookup.hresult, 0x80070002u);
    }
    EXPECT_TRUE(kf::path(kf::Id::Desktop).ok());
}

TEST(Win32Locale, PreferredLanguagesAreLanguageNames) {
    const auto languages = host::locale::preferred_ui_languages();
    ASSERT_FALSE(languages.empty());
    for (const auto& name : languages)
        EXPECT_TRUE(std::regex_match(name, std::regex("[a-z]{2,3}(-[A-Za-z0-9]+)*"))) << name;
}

TEST(Win32OsError, TextsComeFromTheProductsOwnTable) {
    // Wine's own texts differ ("Registry corrupt." for 1009): the product's are Windows'.
    EXPECT_EQ(host::os_error_text(2), "The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(host::os_error_text(5), "Access is denied. (os error 5)");
    EXPECT_EQ(host::os_error_text(1009), "The configuration registry database is corrupt. (os error 1009)");
    EXPECT_EQ(host::os_error_text(1223), "The operation was canceled by the user. (os error 1223)");
    // The exception's message is built in the same form as os_error_text(), number included.
    EXPECT_EQ(host::OsError(3).what(),
              std::string("The system cannot find the path specified. (os error 3)"));
    EXPECT_TRUE(host::is_permission_denied(5));
    EXPECT_TRUE(host::is_permission_denied(10013));
    EXPECT_FALSE(host::is_permission_denied(2));
}

TEST(Win32OsError, KindsOfTheSystemsCodes) {
    using host::ErrorKind;
    // Several codes fold into one kind: 2 and 3 are both NotFound, 80 and 183 both AlreadyExists.
    // Codes without a kind of their own, such as 32, end as Other.
    const std::pair<int, ErrorKind> cases[] = {
        {2, ErrorKind::NotFound},         {3, ErrorKind::NotFound},     {80, ErrorKind::AlreadyExists},
        {183, ErrorKind::AlreadyExists},  {267, ErrorKind::NotAFolder}, {5, ErrorKind::AccessDenied},
        {10013, ErrorKind::AccessDenied}, {32, ErrorKind::Other},       {0, ErrorKind::Other},
    };
    for (const auto& [code, kind] : cases) EXPECT_EQ(host::error_kind(code), kind) << code;
    // Each kind's own code reads as that kind again.
    for (const auto kind : {ErrorKind::NotFound, ErrorKind::AlreadyExists, ErrorKind::NotAFolder,
                            ErrorKind::AccessDenied, ErrorKind::Other}) {
        // The constructor turns the kind into a code and kind() turns that code back, so the two
        // mappings have to agree. For Other the code is 1117, as the next check shows.
        EXPECT_EQ(host::OsError(kind).kind(), kind);
    }
    EXPECT_EQ(
        host::OsError(ErrorKind::Other).what(),
        std::string("The request could not be performed because of an I/O device error. (os error 1117)"));
    // A real failure of the file layer carries the system's code.
    try {
        // The folder is missing as well as the file, and Windows has separate codes for the two.
        // Both map to NotFound, so the kind is checked and the code only printed.
        host::fs::read_file("C:\\no-such-folder-tovrane\\x.txt");
        ADD_FAILURE() << "read a missing file";
    } catch (const host::OsError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::NotFound) << e.code();
    }
}

TEST(Win32Thread, RunsOnALargeStackAndRethrows) {
    int depth = 0;
    // 4 MiB on the stack: more than a default thread of 1 MiB holds.
    host::thread::run_with_stack(8 << 20, [&] {
        // volatile keeps the compiler from dropping the array. Writing its first and last byte
        // touches both ends of the 4 MiB, and their sum, 1 + 2, is the 3 expected below.
        volatile char big[4 << 20];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        depth = big[0] + big[sizeof big - 1];
    });
    EXPECT_EQ(depth, 3);
    // An exception that leaves a thread's function would end the process, so it has to be caught
    // there and thrown again in the caller.
    EXPECT_THROW(host::thread::run_with_stack(1 << 20, [] { throw std::runtime_error("inside"); }),
                 std::runtime_error);
}

TEST(Win32Log, FileOutputAppendsWholeLines) {
    fixtures::TempFolder dir;
    const std::string file = dir / "tovrane-installer.log";
    // This line must still be there at the end, which shows that the output appends and does not
    // truncate.
    host::fs::write_file(file, "earlier\n");
    {
        auto output = host::log::file_output(file);
        output->write(host::log::Level::Info, "first 토브레인");
        output->write(host::log::Level::Error, "second");
    }
    const std::string text = host::fs::read_file(file);
    // regex_match has to cover the whole text, so a stray or missing line fails. The level is
    // padded to five characters: "INFO" gets a second blank before it, "ERROR" does not.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("earlier\n"
                         "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO first 토브레인\n"
                         "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z ERROR second\n")))
        << text;
    // The parent folder is not created on demand. Opening the output throws at once, before
    // anything is written.
    EXPECT_THROW(host::log::file_output(dir / "missing\\x.log"), host::OsError);
}

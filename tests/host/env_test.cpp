/*
 * Checks the environment layer and the mapping between Windows and native paths. Most cases build
 * a TempHost first and then change variables through ScopedVar guards, which end before the host
 * does because they are declared after it. The cases about derived values and path mapping are
 * built only off Windows; the thread and bad-name cases run everywhere.
 */
#include "host/env.hpp"
#include "host/scoped_var.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <thread>

#include "fixtures/temp_host.hpp"
#ifndef _WIN32
#include "host/native.hpp"
#endif
#include "host/os_error.hpp"

namespace {

#ifndef _WIN32
// The emulated host derives the Windows variables from its prefix and maps
// paths to native ones; Windows has its own variables and no mapping: these
// cases keep to Linux.

std::string user_name() {
    // The name comes from the password database for the effective user, so a changed USER variable
    // does not alter what the tests expect.
    return getpwuid(geteuid())->pw_name;
}

TEST(Env, DerivesUnsetWindowsVariablesFromTheEmulatedProfile) {
    fixtures::TempHost host;
    const std::string profile = "C:\\users\\" + user_name();
    struct Case {
        const char* name;
        std::string value;
    } const table[] = {
        {"APPDATA", profile + "\\AppData\\Roaming"},
        {"LOCALAPPDATA", profile + "\\AppData\\Local"},
        {"USERPROFILE", profile},
        {"TEMP", profile + "\\AppData\\Local\\Temp"},
        {"TMP", profile + "\\AppData\\Local\\Temp"},
        {"SystemRoot", "C:\\windows"},
        {"WINDIR", "C:\\windows"},
        {"windir", "C:\\windows"},
        {"USERNAME", user_name()},
        {"USERDOMAIN", "TOVRANE-HOST"},
        {"ProgramFiles", "C:\\Program Files"},
    };
    // Checking is_derived beside the value tells a computed variable from one that happens to be
    // set to the same text.
    for (const auto& c : table) {
        EXPECT_EQ(host::env::get(c.name), c.value) << c.name;
        EXPECT_TRUE(host::env::is_derived(c.name)) << c.name;
    }
    // A name with no rule to derive it is simply absent, and absent does not count as derived.
    EXPECT_EQ(host::env::get("TOVRANE_SURELY_UNSET_VARIABLE"), std::nullopt);
    EXPECT_FALSE(host::env::is_derived("TOVRANE_SURELY_UNSET_VARIABLE"));
}

TEST(Env, EachDerivedVariableCanBeSetRemovedAndDerivedAgain) {
    fixtures::TempHost host;
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE", "TEMP", "TMP", "SystemRoot", "WINDIR",
                             "USERNAME", "USERDOMAIN"}) {
        SCOPED_TRACE(name);
        const auto derived = host::env::get(name);
        ASSERT_TRUE(derived.has_value());
        host::env::set(name, "E:\\set");
        EXPECT_EQ(host::env::get(name), "E:\\set");
        EXPECT_FALSE(host::env::is_derived(name));
        // Unset is a state of its own: the name stays absent, without falling back to the derived
        // value, until reset.
        host::env::unset(name);
        EXPECT_EQ(host::env::get(name), std::nullopt);
        EXPECT_FALSE(host::env::is_derived(name));
        host::env::reset(name);
        EXPECT_EQ(host::env::get(name), derived);
        EXPECT_TRUE(host::env::is_derived(name));
    }
    // Derived values follow the host prefix's user profile, not the real HOME.
    host::env::ScopedVar home("HOME", "/nowhere");
    EXPECT_EQ(host::env::get("APPDATA"), "C:\\users\\" + user_name() + "\\AppData\\Roaming");
}

TEST(Env, SetValueWinsAndUnsetRemovesEvenADerivedOne) {
    fixtures::TempHost host;
    const auto derived = host::env::get("APPDATA");
    {
        host::env::ScopedVar appdata("APPDATA", "D:\\Roaming");
        EXPECT_EQ(host::env::get("APPDATA"), "D:\\Roaming");
        EXPECT_FALSE(host::env::is_derived("APPDATA"));
        {
            // The inner guard saves the outer one's D:\Roaming and sets it again, and the outer
            // one then brings back the derived value.
            host::env::ScopedVar gone("APPDATA", std::nullopt);
            EXPECT_EQ(host::env::get("APPDATA"), std::nullopt);
        }
        EXPECT_EQ(host::env::get("APPDATA"), "D:\\Roaming");
    }
    EXPECT_EQ(host::env::get("APPDATA"), derived);
    {
        host::env::ScopedVar empty("APPDATA", "");
        // An empty string is a value that is set, distinct from nullopt, and it also hides the
        // derived one.
        EXPECT_EQ(host::env::get("APPDATA"), "");
    }
    host::env::unset("SystemRoot");
    EXPECT_EQ(host::env::get("SystemRoot"), std::nullopt);
    // SystemRoot and WINDIR derive the same folder but keep separate states, so removing one
    // leaves the other.
    EXPECT_EQ(host::env::get("WINDIR"), "C:\\windows");
    host::env::reset("SystemRoot");
    EXPECT_EQ(host::env::get("SystemRoot"), "C:\\windows");
    // Bytes that are not UTF-8 come back as they are; as text they count as unset.
    host::env::ScopedVar raw("TOVRANE_RAW", "a\xFF");
    EXPECT_EQ(host::env::get("TOVRANE_RAW"), "a\xFF");
    EXPECT_EQ(host::env::get_text("TOVRANE_RAW"), std::nullopt);
    host::env::ScopedVar text("TOVRANE_TEXT", "\xED\x86\xA0");
    EXPECT_EQ(host::env::get_text("TOVRANE_TEXT"), "\xED\x86\xA0");
    EXPECT_EQ(host::env::get_text("TOVRANE_UNSET"), std::nullopt);
    EXPECT_EQ(host::env::get_text("SystemRoot"), "C:\\windows");  // derived values too
}

TEST(Env, TempFollowsTmpdirAsAWindowsPath) {
    fixtures::TempHost host;
    {
        host::env::ScopedVar tmpdir("TMPDIR", "/var/tmp/x");
        // Drive Z: stands for the native root, so /var/tmp/x becomes Z:\var\tmp\x.
        EXPECT_EQ(host::env::get("TEMP"), "Z:\\var\\tmp\\x");
        EXPECT_EQ(host::env::get("TMP"), "Z:\\var\\tmp\\x");
    }
    {
        // inside the prefix it reads as a C: path: the same folder either way
        host::env::ScopedVar tmpdir("TMPDIR", (host.drive_c() / "tmp").string());
        EXPECT_EQ(host::env::get("TEMP"), "C:\\tmp");
    }
    {
        // A relative TMPDIR names no fixed folder, so it is ignored and TEMP falls back to the
        // profile's folder.
        host::env::ScopedVar tmpdir("TMPDIR", "relative");
        EXPECT_EQ(host::env::get("TEMP"), "C:\\users\\" + user_name() + "\\AppData\\Local\\Temp");
    }
    host::env::ScopedVar tmpdir("TMPDIR", "/tmp");
    host::env::ScopedVar temp("TEMP", "D:\\T");
    EXPECT_EQ(host::env::get("TEMP"), "D:\\T");
    // Setting TEMP does not carry over to TMP, which still follows TMPDIR.
    EXPECT_EQ(host::env::get("TMP"), "Z:\\tmp");
}

#endif

TEST(Env, ReadsAndWritesFromManyThreads) {
    fixtures::TempHost host;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each thread writes only its own name, so it must read back exactly what it just set,
            // while APPDATA is read by all four at once.
            const std::string name = "TOVRANE_THREAD_" + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                host::env::set(name, std::to_string(i));
                EXPECT_EQ(host::env::get(name), std::to_string(i));
                EXPECT_TRUE(host::env::get("APPDATA").has_value());
                host::env::unset(name);
            }
        });
    }
    // Joining comes before the host goes out of scope, as the threads still read its variables;
    // destroying a joinable thread would also end the process.
    for (auto& t : threads) t.join();
}

TEST(Env, RefusesNamesThatCannotBeStored) {
    // The environment holds NAME=value strings, so a name containing "=" could not be told from
    // its value.
    EXPECT_THROW(host::env::set("A=B", "x"), host::OsError);
    EXPECT_THROW(host::env::set("", "x"), host::OsError);
}

#ifndef _WIN32
TEST(NativeMapping, BothDirections) {
    fixtures::TempHost host;
    const auto c = host.drive_c();
    struct Case {
        const char* windows;
        std::filesystem::path native;
    } const table[] = {
        {R"(C:\Program Files\Tovrane)", c / "Program Files" / "Tovrane"},
        {"c:/program files/x", c / "program files" / "x"},
        {R"(C:\)", c},
        {R"(Z:\etc\hosts)", "/etc/hosts"},
        {R"(z:\)", "/"},
        {R"(C:\a\.\b\..\c)", c / "a" / "c"},
        {R"(C:\..\..\etc)", c / "etc"},  // never above the drive
        {R"(\\?\C:\x\y)", c / "x" / "y"},
        {R"(D:\data)", host.root() / "dosdevices" / "d:" / "data"},
        {R"(\\server\share\f)", host.root() / "dosdevices" / "unc" / "server" / "share" / "f"},
        {R"(a\b/c)", "a/b/c"},
        {R"(.\a)", "a"},
        {R"(..\a)", "../a"},
        {".", "."},
    };
    // Dots are resolved on the Windows side first: C:\a\.\b\..\c drops "." and lets ".." cancel b,
    // giving a/c under drive_c. Only a relative path may keep a leading "..", as ..\a does.
    for (const auto& t : table) EXPECT_EQ(host::to_native(t.windows), t.native) << t.windows;

    // Comparing bare strings would take this for a path in drive_c. If drive_c were /h/drive_c,
    // the native path would be /h/drive_cx/y, which must read as Z:\h\drive_cx\y.
    std::string sibling = "Z:" + c.string() + "x\\y";  // beside drive_c, not inside it
    std::replace(sibling.begin(), sibling.end(), '/', '\\');
    struct Back {
        std::filesystem::path native;
        std::string windows;
    } const back[] = {
        {c / "Program Files" / "Tovrane", R"(C:\Program Files\Tovrane)"},
        {c, "C:\\"},
        {c / "x" / "", R"(C:\x)"},
        {c / "x" / ".." / "y", R"(C:\y)"},
        {"/", "Z:\\"},
        {"/etc/hosts", R"(Z:\etc\hosts)"},
        {c.string() + "x/y", sibling},
        {host.root() / "dosdevices" / "d:" / "data", R"(D:\data)"},
        {"a/b", R"(a\b)"},
        {"", ""},
    };
    // The way back is not an exact mirror: a trailing separator is dropped, and x/../y is folded
    // to y before it is mapped.
    for (const auto& t : back) EXPECT_EQ(host::from_native(t.native), t.windows) << t.native;
}

TEST(NativeMapping, RefusesNamesThatWouldReachAnotherNativeFile) {
    fixtures::TempHost host;
    // A "/" inside a verbatim path separates nothing on Windows, and a NUL
    // ends a native name early: each would name a file the path's own
    // components (checked for "..") never name.
    const std::string table[] = {
        R"(\\?\C:\Tovrane/../../..)",
        R"(\\?\C:\a/..\b)",
        R"(\\?\UNC\server/../..\share\x)",
        R"(\\?\../../etc)",
        // A server, share or device named "." or "..": no such thing on
        // Windows, and here a way back up to drive_c.
        R"(\\..\..\drive_c\Windows)",
        R"(\\server\..\x)",
        R"(\\.\..\drive_c\Windows)",
        R"(\\.\.\x)",
        R"(\\?\..\drive_c\Windows)",
        R"(\\?\UNC\..\..\drive_c\Windows)",
        std::string("C:\\Tovrane\\\0evil", 16),
        std::string("a\0b", 3),
    };
    // The last two strings are built with a length so that the NUL and the text after it are kept:
    // 11 characters, the NUL and "evil" make 16.
    for (const auto& path : table) {
        try {
            const auto native = host::to_native(path);
            // A path that maps after all is reported with its result, and the loop goes on to the
            // remaining rows.
            ADD_FAILURE() << path << " -> " << native;
        } catch (const host::OsError& e) {
            // The code is checked too, so an OsError raised for some other reason does not pass as
            // a refusal.
            EXPECT_EQ(e.code(), EINVAL) << path;
        }
    }
    EXPECT_EQ(host::to_native(R"(C:\a/b)"), host.drive_c() / "a" / "b");  // "/" separates there
}

TEST(NativeMapping, RootFollowsTheVariableAtEveryCall) {
    fixtures::TempHost first;
    EXPECT_EQ(host::host_root(), first.root());
    {
        fixtures::TempHost second;
        // The same path gives another result under the second host and the first one's again after
        // it ends, so a root remembered from an earlier call would fail here.
        EXPECT_EQ(host::to_native("C:\\x"), second.drive_c() / "x");
    }
    EXPECT_EQ(host::to_native("C:\\x"), first.drive_c() / "x");
    host::env::ScopedVar home("HOME", "/home/someone");
    // Without this variable the root falls back to a folder under HOME, which is why HOME is fixed
    // first.
    host::env::ScopedVar root("TOVRANE_HOST_ROOT", std::nullopt);
    EXPECT_EQ(host::host_root(), "/home/someone/.local/share/tovrane-host");
}

#endif

}  // namespace

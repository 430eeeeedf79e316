/*
 * Runs one parameterised contract against each registry backend of the platform, then adds
 * Linux-only cases for injected faults, the JSON hive on disk and concurrent writers. The registry
 * functions take no backend argument: on Linux they act on the current one, so a test sets up a
 * ScopedBackend or a TempHost before its first call. Open keys are handles held in KeyGuard
 * objects. Small helpers turn index-based enumeration and the ask-size-then-read protocol into
 * plain strings and lists. Text conversion and status wording are checked without a backend.
 */
#include "host/registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "host/os_error.hpp"

#ifdef _WIN32
#include "fixtures/own_current_user.hpp"
#else
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/temp_host.hpp"
#include "host/memory_registry.hpp"
#include "host/registry_file.hpp"
#endif

namespace reg = host::registry;

namespace {

// Three levels deep, so creating it must also make the parents; a test below opens Software
// without having created it by itself.
constexpr std::u16string_view kApp = u"Software\\Tovrane\\App";

// The size goes in as the buffer's capacity in UTF-16 units, NUL included, and comes back as the
// name's length without it. On failure the result is empty and only the status says why.
std::u16string enum_name(reg::Key key, std::uint32_t index, reg::Status& status, std::uint32_t buffer = 256) {
    std::u16string name(buffer, u'\0');
    std::uint32_t size = buffer;
    status = reg::enum_key(key, index, name.data(), size);
    if (status != reg::kSuccess)
        return {};
    // For "longname" in a buffer of 9 units, size comes back as 8, and this cuts off the NUL and
    // the unused rest.
    name.resize(size);
    return name;
}

// Counts up from index 0 until the backend answers kNoMoreItems, which is what ends the loop. The
// key must therefore be open with the right to enumerate.
std::vector<std::u16string> all_subkeys(reg::Key key) {
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0;; ++i) {
        reg::Status status;
        auto name = enum_name(key, i, status);
        if (status == reg::kNoMoreItems)
            return out;
        // EXPECT and not ASSERT: gtest's fatal assertions work only in functions that return void.
        EXPECT_EQ(status, reg::kSuccess);
        out.push_back(name);
    }
}

// Asks for the size with a null buffer first, then reads into one of exactly that size.
std::string read_string(reg::Key key, std::u16string_view name) {
    std::uint32_t size = 0;
    reg::ValueType type = 0;
    EXPECT_EQ(reg::query_value(key, name, &type, nullptr, &size), reg::kSuccess);
    std::vector<std::uint8_t> data(size);
    EXPECT_EQ(reg::query_value(key, name, &type, data.data(), &size), reg::kSuccess);
    std::u16string units;
    // Each unit is put together low byte first: 0x41, 0x00 gives u'A'. The bound i + 1 < size
    // ignores an odd last byte. The NULs at the end are dropped afterwards, so the result does not
    // depend on whether the terminator was stored.
    for (std::size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    // The lossy conversion shows an unpaired surrogate as U+FFFD, so a bad value appears in the
    // failed comparison.
    return reg::to_utf8_lossy(units);
}

// The same contract for every backend: the emulated ones on Linux, the
// system's registry (in a current user of the test's own) on Windows.
class RegistryContract : public ::testing::TestWithParam<std::string> {
  protected:
#ifdef _WIN32
    // gtest builds a new fixture for each test, so every test emplaces its own current user before
    // its first registry call.
    void SetUp() override {
        own_.emplace();
    }

    std::optional<fixtures::OwnCurrentUser> own_;
#else
    // Every parameter other than "memory" selects the file hive.
    void SetUp() override {
        if (GetParam() == "memory") {
            backend_ = std::make_shared<reg::MemoryBackend>();
        } else {
            backend_ = reg::file_backend((dir_.path() / "hive.json").string());
        }
        // Must come after backend_ is set. From here to the end of the test the registry functions
        // reach that backend.
        scope_.emplace(backend_);
    }

    // The order of these members matters: they are destroyed in reverse, so the scope ends first,
    // then the backend is let go, and the folder holding the hive goes last.
    fixtures::TempDir dir_;
    std::shared_ptr<reg::Backend> backend_;
    // Optional because its backend is known only once SetUp has read the parameter.
    std::optional<reg::ScopedBackend> scope_;
#endif
};

TEST_P(RegistryContract, OpenCreateAndCaseInsensitiveNames) {
    reg::Key key{};
    // Has to run before the first create_key: it shows that opening a missing key reports it and
    // does not make it.
    EXPECT_EQ(reg::open_key(reg::kCurrentUser, kApp, reg::kKeyRead, key), reg::kFileNotFound);

    bool created = false;
    reg::KeyGuard app;
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, kApp, reg::kKeyAllAccess, app.out(), &created),
              reg::kSuccess);
    EXPECT_TRUE(created);
    ASSERT_EQ(reg::set_string_value(app.get(), u"InstallLocation", "C:\\Ä\\x"), reg::kSuccess);

    reg::KeyGuard again;
    ASSERT_EQ(
        reg::create_key(reg::kCurrentUser, u"SOFTWARE\\tovrane\\app", reg::kKeyRead, again.out(), &created),
        reg::kSuccess);
    // The flag was still true from the first call, so this also proves that create_key writes it
    // when the key already exists.
    EXPECT_FALSE(created);
    // Value names ignore case as key names do; the value was stored as InstallLocation.
    EXPECT_EQ(read_string(again.get(), u"installlocation"), "C:\\Ä\\x");

    // The stored case is kept.
    reg::KeyGuard software;
    ASSERT_EQ(reg::open_key(reg::kCurrentUser, u"software", reg::kKeyRead, software.out()), reg::kSuccess);
    // Checked before the next keys are added, while Software has a single child. The spelling is
    // that of the first creation, not of the later lower-case request.
    EXPECT_EQ(all_subkeys(software.get()), std::vector<std::u16string>{u"Tovrane"});
    // Non-ASCII names fold too.
    reg::KeyGuard umlaut;
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, u"Software\\Äpfel", reg::kKeyRead, umlaut.out()),
              reg::kSuccess);
    reg::KeyGuard umlaut2;
    EXPECT_EQ(reg::open_key(reg::kCurrentUser, u"Software\\äPFEL", reg::kKeyRead, umlaut2.out()),
              reg::kSuccess);
    // Names fold one UTF-16 unit at a time by the simple upper-case mapping:
    // both small sigmas meet the capital, ß has no capital of its own, and
    // the halves of a surrogate pair never fold.
    for (const char16_t* name : {u"Software\\ΟΔΟΣ", u"Software\\Straße", u"Software\\\U00010400"}) {
        // This guard hides the outer bool of the same name inside the loop.
        reg::KeyGuard created;
        ASSERT_EQ(reg::create_key(reg::kCurrentUser, name, reg::kKeyRead, created.out()), reg::kSuccess);
    }
    // STRASSE is missing because a fold of single units cannot turn ß into two letters. U+10428 is
    // the small form of U+10400: as pairs they are D801 DC28 and D801 DC00, and the differing low
    // halves stay different.
    const std::pair<const char16_t*, reg::Status> lookups[] = {
#ifndef _WIN32
        // Wine's registry leaves the final sigma unfolded (Windows folds it).
        {u"Software\\οδος", reg::kSuccess},
#endif
        {u"Software\\οδοσ", reg::kSuccess},         {u"Software\\STRAßE", reg::kSuccess},
        {u"Software\\STRASSE", reg::kFileNotFound}, {u"Software\\\U00010428", reg::kFileNotFound},
    };
    for (const auto& [name, status] : lookups) {
        reg::KeyGuard found;
        EXPECT_EQ(reg::open_key(reg::kCurrentUser, name, reg::kKeyRead, found.out()), status)
            << reg::to_utf8_lossy(name);
    }
}

TEST_P(RegistryContract, EnumerationAnswersMoreDataAndNoMoreItems) {
    reg::KeyGuard parent;
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, u"P", reg::kKeyAllAccess, parent.out()), reg::kSuccess);
    // Created out of alphabetical order, so creation order and sorted order differ at indices 0
    // and 1, while "longname" is last in both.
    for (auto name : {u"b", u"a", u"longname"}) {
        reg::KeyGuard sub;
        ASSERT_EQ(reg::create_key(parent.get(), name, reg::kKeyRead, sub.out()), reg::kSuccess);
    }
    reg::Status status;
    // The emulated hives keep the order of creation; the system's registry
    // enumerates sorted by name.
    const bool sorted = GetParam() == "system";
    EXPECT_EQ(enum_name(parent.get(), 0, status), sorted ? u"a" : u"b");
    EXPECT_EQ(enum_name(parent.get(), 1, status), sorted ? u"b" : u"a");
    // "longname" plus its NUL needs 9 units.
    enum_name(parent.get(), 2, status, 8);
    EXPECT_EQ(status, reg::kMoreData);
    // Nine units are just enough, and the kMoreData answer before did not use up the index.
    EXPECT_EQ(enum_name(parent.get(), 2, status, 9), u"longname");
    enum_name(parent.get(), 3, status);
    EXPECT_EQ(status, reg::kNoMoreItems);

    reg::KeyGuard read_only;
    // The right to query values does not include enumeration, so even the valid index 0 is
    // refused.
    ASSERT_EQ(reg::open_key(reg::kCurrentUser, u"P", reg::kKeyQueryValue, read_only.out()), reg::kSuccess);
    enum_name(read_only.get(), 0, status);
    EXPECT_EQ(status, reg::kAccessDenied);
}

TEST_P(RegistryContract, QueryAnswersSizeAndMoreData) {
    reg::KeyGuard key;
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, kApp, reg::kKeyAllAccess, key.out()), reg::kSuccess);
    // Larger than the 2048-byte buffer used below, so one value serves both the short and the full
    // read.
    const std::vector<std::uint8_t> bytes(3000, 0x41);
    ASSERT_EQ(reg::set_value(key.get(), u"Blob", reg::kRegBinary, bytes.data(), 3000), reg::kSuccess);

    reg::ValueType type = 0;
    std::uint32_t size = 0;
    // A null buffer makes this a question about size: the answer is success, not kMoreData,
    // although size went in as 0.
    EXPECT_EQ(reg::query_value(key.get(), u"blob", &type, nullptr, &size), reg::kSuccess);
    EXPECT_EQ(type, reg::kRegBinary);
    EXPECT_EQ(size, 3000u);

    std::vector<std::uint8_t> small(2048);
    // The size is both input and output, so it must be set back to the buffer's capacity; it still
    // holds 3000 from the query above.
    size = 2048;
    EXPECT_EQ(reg::query_value(key.get(), u"Blob", &type, small.data(), &size), reg::kMoreData);
    EXPECT_EQ(size, 3000u);
    // Even the failed read reported the full size, so the caller can allocate from it and try
    // again.
    std::vector<std::uint8_t> big(size);
    EXPECT_EQ(reg::query_value(key.get(), u"Blob", &type, big.data(), &size), reg::kSuccess);
    EXPECT_EQ(big, bytes);

    EXPECT_EQ(reg::query_value(key.get(), u"Missing", &type, nullptr, &size), reg::kFileNotFound);
    ASSERT_EQ(reg::set_dword_value(key.get(), u"Blob", 7), reg::kSuccess);  // replaced, type too
    EXPECT_EQ(reg::query_value(key.get(), u"Blob", &type, nullptr, &size), reg::kSuccess);
    EXPECT_EQ(type, reg::kRegDword);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(reg::delete_value(key.get(), u"BLOB"), reg::kSuccess);
    // The same name in its stored spelling is missing now, so the delete in capitals removed the
    // value itself.
    EXPECT_EQ(reg::delete_value(key.get(), u"Blob"), reg::kFileNotFound);

    reg::KeyGuard read_only;
    ASSERT_EQ(reg::open_key(reg::kCurrentUser, kApp, reg::kKeyRead, read_only.out()), reg::kSuccess);
    // The handle's rights decide, not the key: it was opened for reading only, while the first
    // handle could write here.
    EXPECT_EQ(reg::set_dword_value(read_only.get(), u"X", 1), reg::kAccessDenied);
}

TEST_P(RegistryContract, DeleteTreeRemovesEverythingBelowAndOrphansHandles) {
    // This handle stays open while the tree above its key is deleted, to see what a later write
    // through it answers.
    reg::KeyGuard deep;
    ASSERT_EQ(
        reg::create_key(reg::kCurrentUser, u"Software\\Tovrane\\App\\Deep", reg::kKeyAllAccess, deep.out()),
        reg::kSuccess);
    ASSERT_EQ(reg::set_dword_value(deep.get(), u"V", 1), reg::kSuccess);

    EXPECT_EQ(reg::delete_tree(reg::kCurrentUser, u"software\\tovrane"), reg::kSuccess);
    reg::Key gone{};
    EXPECT_EQ(reg::open_key(reg::kCurrentUser, u"Software\\Tovrane\\App", reg::kKeyRead, gone),
              reg::kFileNotFound);
    // The handle is still a valid one, so the answer is kKeyDeleted and not kInvalidHandle.
    EXPECT_EQ(reg::set_dword_value(deep.get(), u"V", 2), reg::kKeyDeleted);
    EXPECT_EQ(reg::delete_tree(reg::kCurrentUser, u"Software\\Tovrane"), reg::kFileNotFound);

    // An empty sub-key empties the key itself but keeps it.
    reg::KeyGuard other;
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, u"Software\\Other\\Sub", reg::kKeyAllAccess, other.out()),
              reg::kSuccess);
    ASSERT_EQ(reg::set_dword_value(other.get(), u"V", 1), reg::kSuccess);
    reg::KeyGuard software;
    ASSERT_EQ(reg::open_key(reg::kCurrentUser, u"Software", reg::kKeyAllAccess, software.out()),
              reg::kSuccess);
    EXPECT_EQ(reg::delete_tree(software.get(), u""), reg::kSuccess);
    EXPECT_EQ(all_subkeys(software.get()), std::vector<std::u16string>{});
    // Writing through the same handle proves that Software itself survived; had it been deleted,
    // this would answer kKeyDeleted as the write through deep does.
    EXPECT_EQ(reg::set_dword_value(software.get(), u"Kept", 1), reg::kSuccess);

    reg::KeyGuard read_only;
    ASSERT_EQ(reg::open_key(reg::kCurrentUser, u"Software", reg::kKeyRead, read_only.out()), reg::kSuccess);
#ifndef _WIN32
    // Wine opens the sub-key afresh and answers that it is missing; the
    // handle's own lack of DELETE is what the emulation reports.
    EXPECT_EQ(reg::delete_tree(read_only.get(), u"X"), reg::kAccessDenied);  // KEY_READ lacks DELETE
#endif
    EXPECT_EQ(reg::close_key(read_only.get()), reg::kSuccess);
    // Closing twice is answered with a status, so a stale handle is recognised.
    EXPECT_EQ(reg::close_key(read_only.get()), reg::kInvalidHandle);
    read_only.out();  // already closed
}

// Windows' own limits on what a write may create.
TEST_P(RegistryContract, WritesKeepToTheWindowsLimits) {
    reg::KeyGuard key;
    // 255 units is the longest key name accepted; the 256 below is one too many.
    EXPECT_EQ(reg::create_key(reg::kCurrentUser, std::u16string(255, u'k'), reg::kKeyAllAccess, key.out()),
              reg::kSuccess);
    reg::KeyGuard a;
#ifndef _WIN32
    // Wine's registry enforces neither the name length nor the depth of keys
    // (Windows does, so the system refuses what these expect): Linux only.
    EXPECT_EQ(
        reg::create_key(reg::kCurrentUser, u"A\\" + std::u16string(256, u'k'), reg::kKeyAllAccess, key.out()),
        reg::kInvalidParameter);
    // The first part of the refused path is valid by itself, so its absence shows that a refusal
    // leaves no half-made path behind.
    EXPECT_EQ(reg::open_key(reg::kCurrentUser, u"A", reg::kKeyRead, a.out()),
              reg::kFileNotFound);  // nothing made

    std::u16string deep;
    // Gives 512 levels of one-letter keys. The path ends in a separator, which does not count as
    // another level.
    for (int i = 0; i < 512; ++i) deep += u"d\\";
    EXPECT_EQ(reg::create_key(reg::kCurrentUser, deep, reg::kKeyAllAccess, key.out()), reg::kSuccess);
    // Depth counts from the root and not from the handle: a single name relative to level 512
    // would be level 513.
    EXPECT_EQ(reg::create_key(key.get(), u"one-more", reg::kKeyAllAccess, a.out()), reg::kInvalidParameter);
    EXPECT_EQ(reg::create_key(reg::kCurrentUser, deep + u"x\\y", reg::kKeyAllAccess, a.out()),
              reg::kInvalidParameter);
#endif

    const std::uint8_t data[] = {1, 0, 0, 0};
    // On Linux key now refers to the key at level 512, on Windows still to the one with the
    // 255-unit name. A value does not count as a level, and 16383 units is the longest value name.
    EXPECT_EQ(reg::set_value(key.get(), std::u16string(16383, u'v'), reg::kRegDword, data, 4), reg::kSuccess);
    EXPECT_EQ(reg::set_value(key.get(), std::u16string(16384, u'v'), reg::kRegDword, data, 4),
              reg::kInvalidParameter);
}

#ifdef _WIN32
// The enumeration test compares the parameter with this string to expect sorted names.
INSTANTIATE_TEST_SUITE_P(Backends, RegistryContract, ::testing::Values("system"),
                         [](const auto& info) { return info.param; });
#else
// The strings serve twice: SetUp chooses the backend by them, and the lambda makes them the suffix
// of the test names, where gtest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, RegistryContract, ::testing::Values("memory", "file"),
                         [](const auto& info) { return info.param; });

// The in-memory registry and the file hive of the emulated host are Linux's
// backends; the Windows build calls the system's registry.

TEST(RegistryMemory, InjectedFaultsHitOnlyTheirTarget) {
    // Kept as its own type because the fault functions are called on MemoryBackend itself, not
    // through the registry functions.
    auto memory = std::make_shared<reg::MemoryBackend>();
    reg::ScopedBackend scope(memory);
    reg::KeyGuard key;
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, u"A\\B", reg::kKeyAllAccess, key.out()), reg::kSuccess);
    for (auto name : {u"x", u"y", u"z"}) {
        reg::KeyGuard sub;
        ASSERT_EQ(reg::create_key(key.get(), name, reg::kKeyAllAccess, sub.out()), reg::kSuccess);
        ASSERT_EQ(reg::set_dword_value(sub.get(), u"V", 1), reg::kSuccess);
    }
    // The faults are set only after the keys exist, so the setup is not hit by them. Some names
    // are given in another case to show that faults match as lookups do.
    memory->fail_enum_at(u"a\\b", 1, reg::kAccessDenied);
    memory->fail(reg::Operation::Open, u"A\\B\\z", reg::kAccessDenied);
    memory->fail_query(u"A\\B\\x", u"v", reg::kCantRead);

    reg::Status status;
    EXPECT_EQ(enum_name(key.get(), 0, status), u"x");
    enum_name(key.get(), 1, status);
    EXPECT_EQ(status, reg::kAccessDenied);
    // The failure at index 1 neither ends the enumeration nor shifts the entries after it.
    EXPECT_EQ(enum_name(key.get(), 2, status), u"z");

    reg::KeyGuard z, x, y;
    // The fault was set on the full path, yet it catches an open relative to a handle: Z below A\B
    // is the same key.
    EXPECT_EQ(reg::open_key(key.get(), u"Z", reg::kKeyRead, z.out()), reg::kAccessDenied);
    ASSERT_EQ(reg::open_key(key.get(), u"x", reg::kKeyRead, x.out()), reg::kSuccess);
    ASSERT_EQ(reg::open_key(key.get(), u"y", reg::kKeyRead, y.out()), reg::kSuccess);
    std::uint32_t size = 0;
    // Opening x worked because its fault covers only this value's query; the value of the same
    // name in y stays readable.
    EXPECT_EQ(reg::query_value(x.get(), u"V", nullptr, nullptr, &size), reg::kCantRead);
    EXPECT_EQ(reg::query_value(y.get(), u"V", nullptr, nullptr, &size), reg::kSuccess);
}

TEST(RegistryMemory, NamesThatAreNotValidUtf16AreKept) {
    auto memory = std::make_shared<reg::MemoryBackend>();
    reg::ScopedBackend scope(memory);
    // A high surrogate with no low half after it, which has no valid UTF-8 form.
    const std::u16string odd = {u'A', static_cast<char16_t>(0xD800), u'B'};
    reg::KeyGuard key;
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, odd, reg::kKeyAllAccess, key.out()), reg::kSuccess);
    reg::Status status;
    // The fresh backend holds only this key, so index 0 must return it unit for unit.
    EXPECT_EQ(enum_name(reg::kCurrentUser, 0, status), odd);
    EXPECT_FALSE(reg::to_utf8(odd));
    // EF BF BD is U+FFFD in UTF-8. The literal is split because B is a hex digit and would
    // otherwise be read as part of the last escape.
    EXPECT_EQ(reg::to_utf8_lossy(odd),
              "A\xEF\xBF\xBD"
              "B");
}

#endif

TEST(RegistryUtf16, ConversionsRoundTripAndReplaceInvalidInput) {
    // Covers UTF-8 sequences of one to four bytes; the four-byte one becomes a surrogate pair in
    // UTF-16.
    const std::string text = "C:\\Ä\\日本\\😀";
    EXPECT_EQ(reg::to_utf8(reg::to_utf16(text)), text);
    EXPECT_EQ(reg::to_utf16("a\xFF"
                            "b"),
              (std::u16string{u'a', 0xFFFD, u'b'}));
    // Each of the three bytes is replaced separately, hence three units and not one.
    EXPECT_EQ(reg::to_utf16("\xED\xA0\x80"), (std::u16string(3, 0xFFFD)));  // an encoded surrogate
    EXPECT_EQ(reg::status_text(5), "Access is denied. (os error 5)");
}

// The registry's status codes are Windows codes on every system and read as
// Windows words them; on Windows exactly as any other error of that code.
TEST(RegistryText, StatusTextsAreTheSystemsOwn) {
    const struct {
        reg::Status status;
        const char* text;
    } table[] = {
        {reg::kSuccess, "The operation completed successfully. (os error 0)"},
        {reg::kFileNotFound, "The system cannot find the file specified. (os error 2)"},
        {reg::kInvalidParameter, "The parameter is incorrect. (os error 87)"},
        {reg::kMoreData, "More data is available. (os error 234)"},
        {reg::kBadDb, "The configuration registry database is corrupt. (os error 1009)"},
        {reg::kKeyDeleted,
         "Illegal operation attempted on a registry key that has been marked for deletion. (os error 1018)"},
    };
    for (const auto& c : table) {
        EXPECT_EQ(reg::status_text(c.status), c.text);
#ifdef _WIN32
        // Ties the registry's own wording to what the general error function reports for the same
        // code.
        EXPECT_EQ(host::os_error_text(c.status), c.text);
#endif
    }
#ifndef _WIN32
    // A code without a known text still shows its number.
    EXPECT_EQ(reg::status_text(70000), "Unknown error. (os error 70000)");
#endif
}

// The emulated host's backends again: Linux only.
#ifndef _WIN32
TEST(RegistryFile, ScopedBackendRestoresThePreviousOne) {
    auto outer = reg::current_backend();
    {
        reg::ScopedBackend scope(std::make_shared<reg::MemoryBackend>());
        EXPECT_NE(reg::current_backend(), outer);
    }
    // Compares the pointers, so the very same backend object has to be back.
    EXPECT_EQ(reg::current_backend(), outer);
}

TEST(RegistryFile, HostHiveLivesInThePrefixAndSurvivesAcrossCalls) {
    // No ScopedBackend here: the calls go to the emulated host's own hive, the file checked for
    // below.
    fixtures::TempHost host;
    {
        reg::KeyGuard key;
        ASSERT_EQ(reg::create_key(reg::kCurrentUser, kApp, reg::kKeyWrite, key.out()), reg::kSuccess);
        ASSERT_EQ(reg::set_string_value(key.get(), u"InstallLocation", "C:\\Tovrane"), reg::kSuccess);
        // A name that is not valid UTF-16 survives the file too.
        reg::KeyGuard odd;
        // A lone low surrogate; strict conversion to UTF-8 would refuse it, so the hive has to
        // store such a name in a way that keeps the unit.
        const std::u16string name = {u'X', static_cast<char16_t>(0xDC00)};
        ASSERT_EQ(reg::create_key(key.get(), name, reg::kKeyWrite, odd.out()), reg::kSuccess);
    }
    ASSERT_TRUE(std::filesystem::exists(host.root() / "user-registry.json"));
    reg::KeyGuard key;
    ASSERT_EQ(reg::open_key(reg::kCurrentUser, u"software\\tovrane\\app", reg::kKeyRead, key.out()),
              reg::kSuccess);
    EXPECT_EQ(read_string(key.get(), u"InstallLocation"), "C:\\Tovrane");
    reg::Status status;
    EXPECT_EQ(enum_name(key.get(), 0, status), (std::u16string{u'X', static_cast<char16_t>(0xDC00)}));
}

TEST(RegistryFile, ReadingCreatesNothing) {
    fixtures::TempDir dir;
    // This folder does not exist yet, so a read that made the directory but no file would be
    // noticed too.
    const auto folder = dir.path() / "prefix";
    reg::ScopedBackend scope(reg::file_backend((folder / "hive.json").string()));
    reg::Key key{};
    EXPECT_EQ(reg::open_key(reg::kCurrentUser, u"Software", reg::kKeyRead, key), reg::kFileNotFound);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(RegistryFile, ADamagedHiveIsReportedAndLeftAlone) {
    fixtures::TempDir dir;
    const auto file = dir.path() / "hive.json";
    // JSON cut off in the middle of an object. The temporary stream closes at the end of the
    // statement, so the text is on disk before the backend reads it.
    std::ofstream(file) << "{\"version\": 1, \"root\": {";
    reg::ScopedBackend scope(reg::file_backend(file.string()));
    reg::Key key{};
    EXPECT_EQ(reg::open_key(reg::kCurrentUser, u"Software", reg::kKeyRead, key), reg::kBadDb);
    // A write is refused as well; starting from an empty hive instead would destroy whatever could
    // still be recovered.
    EXPECT_EQ(reg::create_key(reg::kCurrentUser, u"Software", reg::kKeyWrite, key), reg::kBadDb);
    std::stringstream content;
    content << std::ifstream(file).rdbuf();
    EXPECT_EQ(content.str(), "{\"version\": 1, \"root\": {");
}

// Hostile hive files: too deep for the reader's stack, numbers that do not
// convert, a FIFO that would block every caller. Each is answered, none
// crashes or hangs, and the file is left for someone to look at.
TEST(RegistryFile, HostileHivesAreAnsweredNotFollowed) {
    fixtures::TempDir dir;
    const auto file = dir.path() / "hive.json";
    reg::ScopedBackend scope(reg::file_backend(file.string()));
    const auto open_software = [] {
        reg::KeyGuard key;
        return reg::open_key(reg::kCurrentUser, u"Software", reg::kKeyRead, key.out());
    };

    std::string deep = R"({"version": 1, "root": )";
    constexpr int kLevels = 40000;
    // Each round opens an object and an array, so 40000 levels of keys nest 80000 brackets deep.
    // They are all closed again below, so the text is well-formed and only its depth can be the
    // reason for kBadDb.
    for (int i = 0; i < kLevels; ++i) deep += R"({"name": "k", "values": [], "subkeys": [)";
    deep += R"({"name": "k", "values": [], "subkeys": []})";
    for (int i = 0; i < kLevels; ++i) deep += "]}";
    deep += "}";
    std::ofstream(file) << deep;
    EXPECT_EQ(open_software(), reg::kBadDb);
    EXPECT_EQ(reg::status_text(reg::kBadDb),
              "The configuration registry database is corrupt. (os error 1009)");

    // Each text is well-formed JSON with one number out of range: too large, negative, or
    // 4294967296, which is one more than 32 unsigned bits hold.
    for (
        const char* hive : {
            R"({"version": 1e30, "root": {"name": "", "values": [], "subkeys": []}})",
            R"({"version": -1, "root": {"name": "", "values": [], "subkeys": []}})",
            R"({"version": 1, "root": {"name": "", "values": [{"name": "v", "type": 1e30, "data": ""}], "subkeys": []}})",
            R"({"version": 1, "root": {"name": "", "values": [{"name": "v", "type": 4294967296, "data": ""}], "subkeys": []}})",
            R"({"version": 1, "root": {"name": "", "values": [{"name": "v", "type": -1, "data": ""}], "subkeys": []}})",
        }) {
        std::ofstream(file) << hive;
        EXPECT_EQ(open_software(), reg::kBadDb) << hive;
    }

    // mkfifo fails if the name is taken, so the last hive has to go first.
    std::filesystem::remove(file);
    ::alarm(20);  // a call that blocks ends the test here
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The answer
    // is kCantRead and not kBadDb, as no content was seen.
    EXPECT_EQ(open_software(), reg::kCantRead);
    reg::KeyGuard key;
    EXPECT_EQ(reg::create_key(reg::kCurrentUser, u"Software", reg::kKeyWrite, key.out()), reg::kCantRead);
    ::alarm(0);

    // The temporary file of a write is made new, not written through a link.
    std::filesystem::remove(file);
    const auto victim = dir.path() / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    // The link sits at hive.json.tmp, the name a write uses for its temporary file. Following it
    // would overwrite the victim's "keep".
    std::filesystem::create_symlink(victim, tmp);
    EXPECT_EQ(reg::create_key(reg::kCurrentUser, u"Software", reg::kKeyWrite, key.out()), reg::kSuccess);
    // The key can be read back, so the write really reached the hive and was not just skipped
    // because of the link.
    EXPECT_EQ(open_software(), reg::kSuccess);
    std::stringstream content;
    content << std::ifstream(victim).rdbuf();
    EXPECT_EQ(content.str(), "keep");
}

TEST(RegistryFile, ConcurrentWritersInOneProcessLoseNothing) {
    fixtures::TempDir dir;
    reg::ScopedBackend scope(reg::file_backend((dir.path() / "hive.json").string()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run; i belongs to
        // each thread.
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                reg::KeyGuard key;
                const auto name = reg::to_utf16(fmt::format("K\\{}-{}", t, i));
                EXPECT_EQ(reg::create_key(reg::kCurrentUser, name, reg::kKeyWrite, key.out()), reg::kSuccess);
            }
        });
    }
    // All writers must finish before the count, and before the scope and the folder they use are
    // destroyed.
    for (auto& thread : threads) thread.join();
    reg::KeyGuard parent;
    ASSERT_EQ(reg::open_key(reg::kCurrentUser, u"K", reg::kKeyRead, parent.out()), reg::kSuccess);
    // 8 threads times 10 keys, all with different names from 0-0 to 7-9. A writer that saved over
    // another's change would leave fewer than 80.
    EXPECT_EQ(all_subkeys(parent.get()).size(), 80u);
}

#endif

}  // namespace

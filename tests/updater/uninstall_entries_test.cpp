/*
 * Checks how the updater lists its installs from the registry's uninstall key: which key names
 * count, how an InstallLocation value becomes UTF-8 text, and what a failed read does to the list.
 * The fixture sets up a registry, add() writes entries into it, and the listing functions read
 * them back; faults are set between those two steps. The last tests do without the fixture and let
 * separate processes share one registry file.
 */
#include "updater/uninstall_entries.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "host/registry.hpp"

#ifdef _WIN32
#include "fixtures/own_current_user.hpp"
#else
#include "fixtures/child_process.hpp"
#include "fixtures/temp_host.hpp"
#include "host/memory_registry.hpp"
#include "host/registry_file.hpp"
#endif

namespace {

namespace reg = host::registry;
using namespace std::string_view_literals;
using updater::UninstallEntry;

// Writes the low byte of each unit first: Ä (0x00C4) gives C4 00. No NUL is added, so a test that
// wants one puts it in the literal and needs the sv suffix to keep it in the length.
std::vector<std::uint8_t> utf16le(std::u16string_view units) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : units) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

std::u16string entry_path(std::u16string_view name) {
    return std::u16string(updater::kUninstallKey) + u"\\" + std::u16string(name);
}

class UninstallEntries : public ::testing::Test {
  protected:
    // Creates the entry key; with `type` set, also its InstallLocation value.
    void add(std::u16string_view name, std::optional<reg::ValueType> type = reg::kRegSz,
             const std::vector<std::uint8_t>& data = utf16le(u"C:\\Tovrane\0"sv)) {
        reg::KeyGuard key;
        if (name.size() > reg::kMaxKeyNameLength) {
#ifdef _WIN32
            FAIL() << "the system's registry refuses such a name";
#else
            // Beyond what a write may create; a damaged or foreign hive may
            // still hold it.
            reg::KeyGuard parent;
            ASSERT_EQ(
                reg::create_key(reg::kCurrentUser, updater::kUninstallKey, reg::kKeyAllAccess, parent.out()),
                reg::kSuccess);
            ASSERT_EQ(memory_->edit([&](reg::Node& root) {
                reg::Node* node = &root;
                for (std::u16string_view part :
                     {u"Software"sv, u"Microsoft"sv, u"Windows"sv, u"CurrentVersion"sv, u"Uninstall"sv}) {
                    // The result is dereferenced without a check for end(), which holds because
                    // the create_key call above made every part of the path.
                    node = &*std::find_if(node->subkeys.begin(), node->subkeys.end(),
                                          [&](const reg::Node& n) { return n.name == part; });
                }
                node->subkeys.push_back(reg::Node{std::u16string(name), {}, {}});
                return reg::kSuccess;
            }),
                      reg::kSuccess);
            ASSERT_EQ(reg::open_key(reg::kCurrentUser, entry_path(name), reg::kKeyAllAccess, key.out()),
                      reg::kSuccess);
#endif
        } else {
            ASSERT_EQ(reg::create_key(reg::kCurrentUser, entry_path(name), reg::kKeyAllAccess, key.out()),
                      reg::kSuccess);
        }
        // Without a type the key exists but has no InstallLocation. That differs from an empty
        // value: the listing skips the former and keeps the latter.
        if (type) {
            ASSERT_EQ(reg::set_value(key.get(), u"InstallLocation", *type, data.data(),
                                     static_cast<std::uint32_t>(data.size())),
                      reg::kSuccess);
        }
    }
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : updater::list_uninstall_entries()) out.push_back(e.key_name);
        return out;
    }

#ifdef _WIN32
    fixtures::OwnCurrentUser own_;
#else
    // Must stay declared before scope_, which takes the finished backend. The tests keep this
    // pointer to inject faults into the registry that the code under test reads.
    std::shared_ptr<reg::MemoryBackend> memory_ = std::make_shared<reg::MemoryBackend>();
    reg::ScopedBackend scope_{memory_};
#endif
};

TEST_F(UninstallEntries, KeepsOnlyTheSuitesNamesInEnumerationOrder) {
    add(u"Other");
    add(u"Tovrane-1a2b3c4d");
    add(u"TOVRANE-99");  // letter case matters
    add(u"TovraneX");    // only a hyphen may follow
    add(u"Tovrane");
    add(u"Tovrane-");     // the bare prefix counts
    add(u"Tovrane-Ä-😀");  // any continuation after the hyphen
#ifdef _WIN32
    // The system enumerates a key's subkeys sorted by name.
    EXPECT_THAT(names(), ::testing::ElementsAre("Tovrane", "Tovrane-", "Tovrane-1a2b3c4d", "Tovrane-Ä-😀"));
#else
    EXPECT_THAT(names(), ::testing::ElementsAre("Tovrane-1a2b3c4d", "Tovrane", "Tovrane-", "Tovrane-Ä-😀"));
#endif
}

TEST_F(UninstallEntries, AKeyInOtherCaseIsNotTheSuites) {
    add(u"tovrane");
    EXPECT_TRUE(updater::list_uninstall_entries().empty());
}

struct ValueCase {
    const char* name;
    reg::ValueType type;
    std::vector<std::uint8_t> data;
    std::optional<std::string> expected;  // none: the entry is skipped
};

// Makes the byte count odd: the 4 units of C:\A take 8 bytes, and the ninth is half a unit that
// must not reach the text.
std::vector<std::uint8_t> with_extra_byte(std::vector<std::uint8_t> bytes) {
    bytes.push_back(0x41);
    return bytes;
}

// 3 + 1500 = 1503 characters, so 3006 bytes once widened. All of it is ASCII, which lets the table
// below build the UTF-16 text char by char.
const std::string kLongPath = "C:\\" + std::string(1500, 'd');  // 3000 bytes as UTF-16

class InstallLocationTable : public UninstallEntries, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(InstallLocationTable, DecodesOrSkips) {
    const auto& c = GetParam();
    add(u"Tovrane", c.type, c.data);
    const auto entries = updater::list_uninstall_entries();
    // No expected text means no entry at all; an expected empty string still means one entry, with
    // an empty location.
    if (!c.expected) {
        EXPECT_TRUE(entries.empty());
        return;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (UninstallEntry{"Tovrane", *c.expected}));
}

// One or two trailing NULs are dropped. Inner ones stay in a plain string but become line feeds in
// a multi-string, so the 11 units of C:\A NUL C:\B NUL NUL end as two lines. Half a surrogate pair
// becomes U+FFFD, the bytes EF BF BD. The type counts before the bytes: the binary and untyped
// cases are skipped although their data is good text. The inner-NUL case states its length, 6,
// because a std::string built from the bare literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Values, InstallLocationTable,
    ::testing::Values(
        ValueCase{"Sz", reg::kRegSz, utf16le(u"C:\\A\0"sv), "C:\\A"},
        ValueCase{"SzTwoNuls", reg::kRegSz, utf16le(u"C:\\A\0\0"sv), "C:\\A"},
        ValueCase{"SzWithoutNul", reg::kRegSz, utf16le(u"C:\\A"sv), "C:\\A"},
        ValueCase{"SzInnerNulStays", reg::kRegSz, utf16le(u"C:\\A\0B\0"sv), std::string("C:\\A\0B", 6)},
        ValueCase{"EmptySz", reg::kRegSz, {}, ""},
        ValueCase{"OnlyNul", reg::kRegSz, utf16le(std::u16string(1, u'\0')), ""},
        ValueCase{"ExpandSzNotExpanded", reg::kRegExpandSz, utf16le(u"%LOCALAPPDATA%\\Tovrane\0"sv),
                  "%LOCALAPPDATA%\\Tovrane"},
        ValueCase{"MultiSz", reg::kRegMultiSz, utf16le(u"C:\\A\0C:\\B\0\0"sv), "C:\\A\nC:\\B"},
        ValueCase{"OddByteCountIgnoresLastByte", reg::kRegSz, with_extra_byte(utf16le(u"C:\\A"sv)), "C:\\A"},
        ValueCase{"NonAscii", reg::kRegSz, utf16le(u"D:\\Spiele\\Äpfel 😀\0"sv), "D:\\Spiele\\Äpfel 😀"},
        ValueCase{"UnpairedHighSurrogate", reg::kRegSz, utf16le(std::u16string{u'C', 0xD800, u'x'}),
                  "C\xEF\xBF\xBDx"},
        ValueCase{"UnpairedLowSurrogateAtEnd", reg::kRegSz, utf16le(std::u16string{u'C', 0xDC00}),
                  "C\xEF\xBF\xBD"},
        ValueCase{"LongerThanTheFirstBuffer", reg::kRegSz,
                  utf16le(std::u16string(kLongPath.begin(), kLongPath.end())), kLongPath},
        ValueCase{"Dword", reg::kRegDword, {1, 0, 0, 0}, std::nullopt},
        ValueCase{"Binary", reg::kRegBinary, utf16le(u"C:\\A\0"sv), std::nullopt},
        ValueCase{"None", reg::kRegNone, utf16le(u"C:\\A\0"sv), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Faults are injected through the in-memory registry, which the Windows
// build does not have (it calls the system's registry): the cases that need
// them keep to Linux.
TEST_F(UninstallEntries, SkipsWhatCannotBeRead) {
    add(u"Tovrane-a");
    add(u"Tovrane-no-value", std::nullopt);
    add(u"Tovrane-closed");
    add(u"Tovrane-" + std::u16string(3000, u'x'));                     // longer than the name buffer
    add(std::u16string(u"Tovrane-") + static_cast<char16_t>(0xD800));  // not valid UTF-16
    add(u"Tovrane-unreadable");
    add(u"Tovrane-broken-index");
    add(u"Tovrane-" + std::u16string(2047 - 8, u'y'));  // just fits with its NUL
    add(u"Tovrane-z");
    // The faults are set after all the adds, so they meet the listing and not the setup. The three
    // stop different steps: opening an entry, reading its value and enumerating an index.
    memory_->fail(reg::Operation::Open, entry_path(u"Tovrane-closed"), reg::kAccessDenied);
    memory_->fail_query(entry_path(u"Tovrane-unreadable"), u"InstallLocation", reg::kAccessDenied);
    // Indexes count from 0 in creation order: Tovrane-a is 0, Tovrane-unreadable 5 and
    // Tovrane-broken-index 6. An entry added or moved before it would shift the fault to another
    // key.
    memory_->fail_enum_at(updater::kUninstallKey, 6, reg::kAccessDenied);
    // One bad entry does not end the listing, so Tovrane-z still comes out after all the failures.
    // The y name has 8 + 2039 = 2047 units, 2048 with its NUL.
    EXPECT_THAT(names(),
                ::testing::ElementsAre("Tovrane-a", "Tovrane-" + std::string(2039, 'y'), "Tovrane-z"));
}
#endif

TEST_F(UninstallEntries, NoUninstallKeyGivesAnEmptyList) {
    EXPECT_TRUE(updater::list_uninstall_entries().empty());
#ifndef _WIN32
    // The entry exists this time, so the empty list comes from the refused open and not from a
    // missing key.
    add(u"Tovrane");
    memory_->fail(reg::Operation::Open, updater::kUninstallKey, reg::kAccessDenied);
    EXPECT_TRUE(updater::list_uninstall_entries().empty());
#endif
}

// The shared-data decision of the uninstall must tell "no other install"
// from "the registry cannot say".
TEST_F(UninstallEntries, AnUnreadableRegistryIsNotAnEmptyList) {
    // The entries, or nothing when the listing reports an error.
    const auto read_uninstall_entries = []() -> std::optional<std::vector<UninstallEntry>> {
        auto listing = updater::list_uninstall_entries_checked();
        if (listing.error)
            return std::nullopt;
        return listing.entries;
    };
    // An optional that holds an empty vector does not equal nullopt, so a missing key has to count
    // as a valid answer with no entries.
    EXPECT_EQ(read_uninstall_entries(), std::vector<UninstallEntry>{});  // no uninstall key
    add(u"Tovrane");
    EXPECT_EQ(read_uninstall_entries(), (std::vector<UninstallEntry>{{"Tovrane", "C:\\Tovrane"}}));
#ifndef _WIN32
    for (const reg::Status status : {reg::kBadDb, reg::kCantRead, reg::kAccessDenied}) {
        // Each status gets a fresh backend. The inner scope ends with the loop pass, which puts
        // memory_ back in use for the check after the loop.
        auto memory = std::make_shared<reg::MemoryBackend>();
        reg::ScopedBackend scope(memory);
        memory->fail(reg::Operation::Open, updater::kUninstallKey, status);
        EXPECT_EQ(read_uninstall_entries(), std::nullopt) << status;
        EXPECT_TRUE(updater::list_uninstall_entries().empty());
    }
    memory_->fail(reg::Operation::EnumKey, updater::kUninstallKey, reg::kBadDb);
    EXPECT_EQ(read_uninstall_entries(), std::nullopt);

    fixtures::TempDir dir;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the backend reads it. The JSON breaks off inside root and cannot be parsed.
    std::ofstream(dir.path() / "hive.json") << "{\"version\": 1, \"root\": {";
    reg::ScopedBackend damaged(reg::file_backend((dir.path() / "hive.json").string()));
    EXPECT_EQ(read_uninstall_entries(), std::nullopt);
#endif
}

// An injected fault again: Linux only.
#ifndef _WIN32
TEST_F(UninstallEntries, AKeyDeletedDuringTheListingEndsIt) {
    add(u"Tovrane");
    // Every index would fail the same way; the listing must still end.
    memory_->fail(reg::Operation::EnumKey, updater::kUninstallKey, reg::kKeyDeleted);
    // The failure already hits index 0, so not even the existing entry is listed. Skipping a
    // failed index, as is done for a refused one, would never reach an end here.
    EXPECT_TRUE(updater::list_uninstall_entries().empty());
}

// The emulated registry is a file shared by the processes of one host
// prefix; Windows has the system's registry instead: these keep to Linux.
//
// The file hive of the host prefix, shared by separate processes: an
// install-like process registers, another lists.
TEST(UninstallEntriesAcrossProcesses, AnEntryWrittenByOneProcessIsListedByAnother) {
    fixtures::TempHost host;
    const auto tool = fixtures::test_program("registry_tool");
    {
        fixtures::ChildProcess install(tool, {"write", "Tovrane", "C:\\Program Files\\Tovrane"});
        ASSERT_EQ(install.wait(), 0);
    }
    fixtures::ChildProcess list(tool, {"list"});
    EXPECT_EQ(list.read_all(), "Tovrane\tC:\\Program Files\\Tovrane\n");
    EXPECT_EQ(list.wait(), 0);
    EXPECT_EQ(updater::list_uninstall_entries(),
              (std::vector<UninstallEntry>{{"Tovrane", "C:\\Program Files\\Tovrane"}}));
}

TEST(UninstallEntriesAcrossProcesses, ConcurrentWritersDoNotLoseEntries) {
    fixtures::TempHost host;
    const auto tool = fixtures::test_program("registry_tool");
    std::vector<std::unique_ptr<fixtures::ChildProcess>> writers;
    for (int i = 0; i < 8; ++i) {
        // All eight are started before any is waited for, so that their writes can overlap. For i
        // = 3 the entry is Tovrane-00000003 with D:\Install3.
        writers.push_back(std::make_unique<fixtures::ChildProcess>(
            tool, std::vector<std::string>{fmt::format("write"), fmt::format("Tovrane-{:08x}", i),
                                           fmt::format("D:\\Install{}", i)}));
    }
    for (auto& w : writers) EXPECT_EQ(w->wait(), 0);
    const auto entries = updater::list_uninstall_entries();
    // The writers may finish in any order, so the entries are looked up one by one. Eight entries
    // and eight different hits rule out a lost or doubled one.
    ASSERT_EQ(entries.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_THAT(entries, ::testing::Contains(UninstallEntry{fmt::format("Tovrane-{:08x}", i),
                                                                fmt::format("D:\\Install{}", i)}));
    }
}

#endif

}  // namespace

// The real registry of the current user (Wine's, in the test prefix). Each
// test works below a key of its own, so that tests running at once never
// meet.
#include "host/registry.hpp"

#include <gtest/gtest.h>

#include "host/process.hpp"

namespace reg = host::registry;

namespace {

// Gives each test an empty subtree of the current user's hive: the tree is deleted before the body
// runs and again after it. Tests build their key names through path(), so whatever they create
// lies below root_ and goes with it.
class Win32Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together make the key unique: process 1234 running
        // EnumerationAndDeleteTree works below
        // Software\TovraneTests\1234-EnumerationAndDeleteTree.
        root_ = reg::to_utf16("Software\\TovraneTests\\" +
                              std::to_string(host::process::current_process_id()) + "-" + test->name());
        // Process ids are reused, so a run that ended before TearDown may have left this very key
        // behind. The status is ignored because a missing key is the normal case.
        reg::delete_tree(reg::kCurrentUser, root_);
    }
    void TearDown() override { reg::delete_tree(reg::kCurrentUser, root_); }

    std::u16string path(std::u16string_view sub) const { return root_ + u"\\" + std::u16string(sub); }

    std::u16string root_;
};

// Queries twice: without a buffer to learn the type and the size in bytes, then with a buffer of
// that size.
std::string read_string(reg::Key key, std::u16string_view name) {
    std::uint32_t size = 0;
    reg::ValueType type = 0;
    EXPECT_EQ(reg::query_value(key, name, &type, nullptr, &size), reg::kSuccess);
    EXPECT_EQ(type, reg::kRegSz);
    std::vector<std::uint8_t> data(size);
    EXPECT_EQ(reg::query_value(key, name, &type, data.data(), &size), reg::kSuccess);
    std::u16string units;
    // Units are stored low byte first, so bytes 41 00 become U+0041. The bound i + 1 < size skips
    // an odd last byte instead of reading past the buffer.
    for (std::size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    return reg::to_utf8_lossy(units);
}

}  // namespace

TEST_F(Win32Registry, CreateOpenAndCaseInsensitiveNames) {
    reg::Key missing{};
    EXPECT_EQ(reg::open_key(reg::kCurrentUser, path(u"App"), reg::kKeyRead, missing), reg::kFileNotFound);

    bool created = false;
    reg::KeyGuard app;
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, path(u"App"), reg::kKeyAllAccess, app.out(), &created),
              reg::kSuccess);
    EXPECT_TRUE(created);
    reg::KeyGuard again;
    // created is still true from the first call, so the check below proves that opening an
    // existing key writes false.
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, path(u"APP"), reg::kKeyAllAccess, again.out(), &created),
              reg::kSuccess);
    EXPECT_FALSE(created);

    ASSERT_EQ(reg::set_string_value(app.get(), u"DisplayName", "Tovrane 토브레인"), reg::kSuccess);
    ASSERT_EQ(reg::set_dword_value(app.get(), u"NoModify", 1), reg::kSuccess);
    reg::KeyGuard reader;
    ASSERT_EQ(reg::open_key(reg::kCurrentUser, path(u"app"), reg::kKeyRead, reader.out()), reg::kSuccess);
    EXPECT_EQ(read_string(reader.get(), u"displayname"), "Tovrane 토브레인");
    std::uint8_t dword[4] = {};
    std::uint32_t size = sizeof dword;
    reg::ValueType type = 0;
    ASSERT_EQ(reg::query_value(reader.get(), u"NOMODIFY", &type, dword, &size), reg::kSuccess);
    EXPECT_EQ(type, reg::kRegDword);
    EXPECT_EQ(dword[0], 1);

    // Too small a buffer answers MoreData with the size needed.
    std::uint8_t small[2];
    // size is both input and output: it must hold the buffer's capacity again before each query.
    size = sizeof small;
    EXPECT_EQ(reg::query_value(reader.get(), u"DisplayName", &type, small, &size), reg::kMoreData);
    // The size counts bytes and includes the terminator: 12 units of text plus one make 13, so 26
    // bytes.
    EXPECT_EQ(size, (reg::to_utf16("Tovrane 토브레인").size() + 1) * 2);

    EXPECT_EQ(reg::delete_value(app.get(), u"displayName"), reg::kSuccess);
    EXPECT_EQ(reg::query_value(reader.get(), u"DisplayName", &type, nullptr, &size), reg::kFileNotFound);
    EXPECT_EQ(reg::delete_value(app.get(), u"displayName"), reg::kFileNotFound);
}

TEST_F(Win32Registry, EnumerationAndDeleteTree) {
    reg::KeyGuard parent;
    ASSERT_EQ(reg::create_key(reg::kCurrentUser, path(u"Uninstall"), reg::kKeyAllAccess, parent.out()),
              reg::kSuccess);
    for (const char16_t* name : {u"Tovrane-1", u"Tovrane-2", u"A rather longer key name"}) {
        reg::KeyGuard sub;
        ASSERT_EQ(reg::create_key(parent.get(), name, reg::kKeyAllAccess, sub.out()), reg::kSuccess);
        ASSERT_EQ(reg::set_string_value(sub.get(), u"InstallLocation", "C:\\Apps"), reg::kSuccess);
    }
    std::vector<std::u16string> names;
    // Indexes run from 0 until kNoMoreItems. The ASSERT on any other status also keeps a lasting
    // failure from looping forever.
    for (std::uint32_t i = 0;; ++i) {
        char16_t buffer[256];
        // Capacity in units going in, name length without the terminator coming out, so it is set
        // afresh each round.
        std::uint32_t size = 256;
        const reg::Status status = reg::enum_key(parent.get(), i, buffer, size);
        if (status == reg::kNoMoreItems)
            break;
        ASSERT_EQ(status, reg::kSuccess);
        names.emplace_back(buffer, size);
    }
    // Sorted so that the test does not depend on the enumeration order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A rather longer key name", u"Tovrane-1", u"Tovrane-2"}));
    // Four units are too few for whichever name comes first, as the shortest has nine.
    char16_t tiny[4];
    std::uint32_t tiny_size = 4;
    EXPECT_EQ(reg::enum_key(parent.get(), 0, tiny, tiny_size), reg::kMoreData);

    // Deleting the tree with an empty name keeps the key itself.
    EXPECT_EQ(reg::delete_tree(parent.get(), u""), reg::kSuccess);
    char16_t buffer[256];
    std::uint32_t size = 256;
    EXPECT_EQ(reg::enum_key(parent.get(), 0, buffer, size), reg::kNoMoreItems);
    EXPECT_EQ(reg::delete_tree(reg::kCurrentUser, path(u"Uninstall")), reg::kSuccess);
    reg::Key gone{};
    EXPECT_EQ(reg::open_key(reg::kCurrentUser, path(u"Uninstall"), reg::kKeyRead, gone), reg::kFileNotFound);
    EXPECT_EQ(reg::delete_tree(reg::kCurrentUser, path(u"Uninstall")), reg::kFileNotFound);
}

/*
 * Pins down how the installer makes its anonymous id and keeps it in a file. The first test
 * samples fresh ids; the fixture's tests share a temporary host setup, put content in the id file
 * or block its folder, then call read_or_create_anon_id and compare the answer with what is on
 * disk afterwards.
 */
#include "installer/install/anon_id.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "fixtures/files.hpp"
#include "fixtures/temp_host.hpp"

namespace {

using fixtures::read_file;

// Twelve hex digits, the version digit 4, three more, a variant digit from 8 to b, then fifteen:
// 12+1+3+1+15 gives 32 lower-case characters without hyphens.
bool is_v4_simple(const std::string& id) {
    static const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    return std::regex_match(id, form);
}

TEST(AnonId, NewIdsAreRandomVersion4InSimpleForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = installer::new_anon_id();
        EXPECT_TRUE(is_v4_simple(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

class AnonIdFile : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return host_.drive_c() / "data" / "tovrane" / ".anon_id"; }
    void put(std::string_view content) { fixtures::write_file(file(), content); }
    fixtures::TempHost host_;
    const std::string data_dir_ = "C:\\data\\tovrane";
};

TEST_F(AnonIdFile, CreatedWhenMissingThenKept) {
    const std::string id = installer::read_or_create_anon_id(data_dir_);
    EXPECT_TRUE(is_v4_simple(id)) << id;
    EXPECT_EQ(read_file(file()), id);  // exactly the 32 characters, no line break
    EXPECT_EQ(installer::read_or_create_anon_id(data_dir_), id);
}

TEST_F(AnonIdFile, StoredIdIsTrimmedAndTheFileLeftAlone) {
    put("  abc\r\n");
    EXPECT_EQ(installer::read_or_create_anon_id(data_dir_), "abc");
    EXPECT_EQ(read_file(file()), "  abc\r\n");
}

TEST_F(AnonIdFile, BlankOrInvalidContentIsReplaced) {
    // The first content is empty once trimmed; the second holds the bytes ff and fe, which cannot
    // occur in UTF-8.
    for (std::string_view bad : {std::string_view(" \r\n\t"), std::string_view("\xff\xfe id")}) {
        put(bad);
        const std::string id = installer::read_or_create_anon_id(data_dir_);
        EXPECT_TRUE(is_v4_simple(id)) << id;
        EXPECT_EQ(read_file(file()), id);
    }
}

TEST_F(AnonIdFile, UnwritableDataFolderStillGivesAnId) {
    // The data folder's place is taken by a file: nothing can be stored.
    fixtures::write_file(file().parent_path(), "not a folder");
    const std::string first = installer::read_or_create_anon_id(data_dir_);
    EXPECT_TRUE(is_v4_simple(first));
    // With nowhere to store the first id, the second call makes a new one, so the two differ.
    EXPECT_NE(installer::read_or_create_anon_id(data_dir_), first);
}

}  // namespace

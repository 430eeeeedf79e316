// Links on the way, made from the Linux side (tests/windows/make-links.sh):
// the file layer and the elevated mode's folder walk never go through them
// where they must not.
#include <gtest/gtest.h>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/os_error.hpp"
#include "host/secure_folder.hpp"
#include "host/winpath.hpp"

namespace fs = host::fs;

namespace {

// The Windows path of the links' folder, handed by the test set-up.
std::string links_root() {
    std::string root = host::env::get_text("TOVRANE_TEST_LINKS").value_or("");
    for (char& c : root) c = c == '/' ? '\\' : c;
    return root;
}

std::string at(std::string_view name) {
    return host::winpath::join(links_root(), name);
}

}  // namespace

TEST(Win32Links, ALinkIsSeenAsALinkAndResolvedOnlyWhenAsked) {
    ASSERT_FALSE(links_root().empty());
    EXPECT_EQ(fs::type_of(at("link"), false), fs::FileType::Symlink);
    EXPECT_EQ(fs::type_of(at("link"), true), fs::FileType::Directory);
    EXPECT_EQ(fs::type_of(at("file-link"), true), fs::FileType::File);
    EXPECT_TRUE(fs::same_file(at("link"), at("real")));
    EXPECT_TRUE(fs::same_file(*fs::real_path(at("link\\inner")), at("real\\inner")));
    bool listed = false;
    for (const auto& entry : fs::list_dir(links_root())) {
        if (entry.name == "link") {
            EXPECT_EQ(entry.type, fs::FileType::Symlink);
            listed = true;
        }
    }
    EXPECT_TRUE(listed);
}

TEST(Win32Links, WritesRefuseALinkInTheFilesPlace) {
    try {
        fs::write_file(at("file-link"), "written through");
        FAIL() << "wrote through a link";
    } catch (const host::OsError& e) {
        EXPECT_EQ(e.code(), 4395);  // ERROR_REPARSE_POINT_ENCOUNTERED
    }
    EXPECT_THROW(fs::File(at("file-link"), fs::File::Mode::CreateNew), host::OsError);
    EXPECT_EQ(fs::read_file(at("real\\file.txt")), "target");
}

// A file whose own place is what it vouches for (the marker of an unfinished
// install) is read only where it stands, never through a link.
TEST(Win32Links, AReadThatRefusesLinksRefusesALinkInTheFilesPlace) {
    try {
        fs::File(at("file-link"), fs::File::Mode::ReadNoLink);
        FAIL() << "read through a link";
    } catch (const host::OsError& e) {
        EXPECT_EQ(e.code(), 4395);  // ERROR_REPARSE_POINT_ENCOUNTERED
    }
    fs::File real(at("real\\file.txt"), fs::File::Mode::ReadNoLink);
    EXPECT_EQ(real.read_some(64), "target");
}

TEST(Win32Links, TreeRemovalNeverGoesThroughALink) {
    // Windows removes the link itself. Wine cannot open a Linux link as a
    // link and refuses to remove it; either way nothing behind it goes.
    try {
        fs::remove_tree(at("remove-me"));
        EXPECT_EQ(fs::type_of(at("remove-me"), false), fs::FileType::None);
    } catch (const host::OsError&) {
        EXPECT_EQ(fs::type_of(at("remove-me"), false), fs::FileType::Symlink);
    }
    EXPECT_TRUE(fs::is_dir(at("real\\inner")));
    EXPECT_EQ(fs::read_file(at("real\\file.txt")), "target");
}

TEST(Win32Links, TheElevatedFolderWalkStopsAtALinkBeforeCreatingAnything) {
    const auto outcome = host::secure_folder::create(at("link\\created-behind"));
    EXPECT_EQ(outcome.clash, host::secure_folder::Clash::LinkOnPath);
    EXPECT_FALSE(fs::exists(at("real\\created-behind")));
}

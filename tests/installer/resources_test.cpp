// The Windows resources compiled by MinGW's windres, read back from the .res
// file: the icon group, the version block and the manifest as the executable
// will carry them.
#include <gtest/gtest.h>

#include <map>

#include "fixtures/child_process.hpp"
#include "fixtures/files.hpp"
#include "fixtures/temp_host.hpp"
#include "installer/model/version.hpp"
#include "resource_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::read_file;

// Returns windres's exit code, which the tests only compare with 0. The input and output formats
// are given with -J and -O, so neither is worked out from a file extension.
int windres(const fs::path& rc, const fs::path& res) {
    fixtures::ChildProcess p(TOVRANE_WINDRES,
                             {"--preprocessor=cpp", "-J", "rc", "-O", "res", rc.string(), res.string()});
    return p.wait();
}

struct Resource {
    unsigned language;
    // The body alone, without its header or the padding after it.
    std::string data;
};

// Resources by (type, numeric id). Every resource here has numeric type and name.
std::map<std::pair<unsigned, unsigned>, Resource> read_res(const std::string& res) {
    std::map<std::pair<unsigned, unsigned>, Resource> out;
    std::size_t at = 0;
    // The shortest entry header takes 32 bytes: two sizes, a numeric type, a numeric name and 16
    // bytes of fixed fields. A shorter tail ends the loop.
    while (at + 32 <= res.size()) {
        std::uint32_t data_size = u32(res, at), header_size = u32(res, at + 4);
        // 0xFFFF announces a 16-bit number where text would otherwise start. The fixed offsets 10,
        // 14 and 22 below hold only when both type and name are numeric.
        EXPECT_EQ(u16(res, at + 8), 0xFFFFu) << "type by name";
        EXPECT_EQ(u16(res, at + 12), 0xFFFFu) << "name by text";
        unsigned type = u16(res, at + 10), id = u16(res, at + 14);
        unsigned language = u16(res, at + 22);
        // Storing it would add a tenth key and upset the exact count at the end of the first test.
        if (type != 0)  // the leading empty entry
            out[{type, id}] = Resource{language, res.substr(at + header_size, data_size)};
        // The header size counts the two size fields themselves, and entries start on 4-byte
        // boundaries: a 32-byte header with 5 bytes of data leads from 0 to 37, rounded up to 40.
        at += header_size + data_size;
        at = (at + 3) & ~std::size_t{3};
    }
    return out;
}

// Widens to UTF-16LE by adding a zero high byte, which is right for ASCII only. No terminator is
// added, so a search also matches the start of a longer string.
std::string utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(WindowsResources, CompiledResourcesHoldTheIconVersionAndManifest) {
    fixtures::TempDir dir;
    ASSERT_EQ(windres(TOVRANE_RC_FILE, dir.path() / "installer.res"), 0);
    auto resources = read_res(read_file(dir.path() / "installer.res"));
    // 1033 is primary language 9 with sublanguage 1: (1 << 10) | 9.
    for (const auto& [key, resource] : resources)
        EXPECT_EQ(resource.language, 1033u) << key.first << "/" << key.second;

    // RT_GROUP_ICON 32512: six PNG images 16..256 pointing at RT_ICON 1..6.
    ASSERT_TRUE(resources.count({14, 32512}));
    const std::string& group = resources[{14, 32512}].data;
    ASSERT_EQ(u16(group, 4), 6u);
    const unsigned sizes[] = {16, 32, 48, 64, 128, 256};
    for (unsigned i = 0; i < 6; ++i) {
        // A 6-byte header comes before the 14-byte entries, so entry 2 starts at 34.
        std::size_t e = 6 + 14 * i;
        unsigned dim = static_cast<unsigned char>(group.at(e));
        // The width is a single byte, which cannot hold 256; the icon format writes 0 for it.
        EXPECT_EQ(dim ? dim : 256, sizes[i]);
        EXPECT_EQ(u16(group, e + 4), 1u) << "planes";
        EXPECT_EQ(u16(group, e + 6), 32u) << "bits";
        EXPECT_EQ(u16(group, e + 12), i + 1) << "icon resource";
        ASSERT_TRUE(resources.count({3, i + 1}));
        const std::string& image = resources[{3, i + 1}].data;
        EXPECT_EQ(u32(group, e + 8), image.size());
        EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n") << "stored as PNG";
    }

    // RT_VERSION 1: VS_FIXEDFILEINFO, file and product version 0.1.4, no flags, VOS_NT_WINDOWS32, VFT_APP.
    ASSERT_TRUE(resources.count({16, 1}));
    const std::string& version = resources[{16, 1}].data;
    // Finding the signature, 0xFEEF04BD in little-endian order, saves working out the length of
    // what precedes it. The offsets below count from here.
    std::size_t fixed = version.find(std::string("\xBD\x04\xEF\xFE", 4));
    ASSERT_NE(fixed, std::string::npos);
    // Each half packs two 16-bit parts: 0.1 gives (0 << 16) | 1 = 1, and 4.0 gives (4 << 16) | 0 =
    // 0x40000.
    EXPECT_EQ(u32(version, fixed + 8), 0x00000001u) << "file version high";
    EXPECT_EQ(u32(version, fixed + 12), 0x00040000u) << "file version low";
    EXPECT_EQ(u32(version, fixed + 16), 0x00000001u) << "product version high";
    EXPECT_EQ(u32(version, fixed + 20), 0x00040000u) << "product version low";
    EXPECT_EQ(u32(version, fixed + 28), 0u) << "file flags";
    EXPECT_EQ(u32(version, fixed + 32), 0x40004u) << "operating system";
    EXPECT_EQ(u32(version, fixed + 36), 1u) << "file type";
    EXPECT_EQ(u32(version, fixed + 44) | u32(version, fixed + 48), 0u) << "file date";
    // The key of the string table: language 0000 and code page 04B0, which is 1200, Unicode. The
    // ordered search starts from it.
    std::size_t last = version.find(utf16("000004B0"));
    ASSERT_NE(last, std::string::npos);
    for (std::string_view text :
         {std::string_view("CompanyName"), std::string_view("tovrane"), std::string_view("FileDescription"),
          std::string_view("Tovrane Installer"), std::string_view("FileVersion"), installer::kProductVersion,
          std::string_view("ProductName"), std::string_view("Tovrane Installer"),
          std::string_view("ProductVersion"), installer::kProductVersion}) {
        // Each search starts at the previous match, so a string found only earlier in the block
        // counts as missing. After a miss the position stays, and the remaining strings are still
        // checked.
        std::size_t found = version.find(utf16(text), last);
        EXPECT_NE(found, std::string::npos) << text << " missing or out of order";
        if (found != std::string::npos)
            last = found;
    }
    for (const char* absent : {"LegalCopyright", "OriginalFilename", "InternalName", "Comments"})
        EXPECT_EQ(version.find(utf16(absent)), std::string::npos) << absent;
    EXPECT_NE(version.find(utf16("Translation")), std::string::npos);

    // RT_MANIFEST 1: Common Controls 6 and nothing else.
    ASSERT_TRUE(resources.count({24, 1}));
    const std::string& manifest = resources[{24, 1}].data;
    EXPECT_EQ(manifest, read_file(TOVRANE_MANIFEST_FILE));
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("6595b64144ccf1df"), std::string::npos);
    EXPECT_EQ(manifest.find("trustInfo"), std::string::npos);
    EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
    // The nine keys were each required above, so an equal count rules out any extra resource.
    EXPECT_EQ(resources.size(), 6u + 3u) << "six icons, the group, the version block and the manifest";
}

TEST(WindowsResources, MalformedScriptFailsTheCompile) {
    fixtures::TempDir dir;
    std::string rc = read_file(TOVRANE_RC_FILE);
    const std::pair<std::string, std::string> breakages[] = {
        {"BEGIN", "BEGINN"},           // an unknown keyword
        {"FILEOS 0x40004", "FILEOS"},  // a statement without its value
        {"LANGUAGE 9, 1", "LANGUAGE 9,"},
        {"icon.ico", "no-such-icon.ico"},  // a missing icon file
    };
    for (const auto& [from, to] : breakages) {
        // Each round starts from the intact script, so only one breakage is present at a time.
        std::string broken = rc;
        std::size_t at = broken.find(from);
        // Without a match nothing would be broken, and the compile would be judged on an unchanged
        // script.
        ASSERT_NE(at, std::string::npos) << from;
        broken.replace(at, from.size(), to);
        fixtures::write_file(dir.path() / "broken.rc", broken);
        EXPECT_NE(windres(dir.path() / "broken.rc", dir.path() / "broken.res"), 0) << to;
    }
}

}  // namespace

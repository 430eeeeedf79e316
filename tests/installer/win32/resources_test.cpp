// The resources linked into tovrane-installer.exe, read back by the system's
// own resource loader under Wine, and the program's image header.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/files.hpp"
#include "fixtures/wine_path.hpp"
#include "resource_bytes.hpp"

namespace {

using fixtures::read_file;

// The build gives its files as Linux paths, while the loader and the version API below take
// Windows ones.
std::string windows_path(const std::string& path) {
    return fixtures::wine_path(path);
}

// PNG numbers have their high byte first: 00 00 01 00 gives 256. The cast to unsigned char keeps a
// byte of 0x80 or more from being sign-extended over the bytes already gathered; `at` throws if
// the text is too short.
std::uint32_t be32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s.at(at + i));
    return v;
}

// Every resource of the module: (type, id) -> (language, bytes). Every
// resource of the program has a numeric type and id.
using Resources = std::map<std::pair<unsigned, unsigned>, std::pair<unsigned, std::string>>;

// Owns the loaded program for as long as it lives. The bytes that all() hands out are copies, so
// they stay valid after the module is freed.
class Module {
  public:
    Module() {
        const std::string path = windows_path(TOVRANE_INSTALLER_EXE);
        const std::wstring wide(path.begin(), path.end());  // the build folder's path is ASCII
        // Mapped as data: the installer's entry point does not run. On failure the handle stays
        // null, which SetUp turns into a test failure before anything is enumerated.
        module_ = ::LoadLibraryExW(wide.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    ~Module() {
        if (module_)
            ::FreeLibrary(module_);
    }
    HMODULE get() const { return module_; }

    // Three nested enumerations fill the map: types here, ids in on_type, languages in on_name.
    // The system calls back before each Enum function returns, so passing addresses of locals
    // through LONG_PTR is sound.
    Resources all() const {
        Resources out;
        ::EnumResourceTypesW(module_, &Module::on_type, reinterpret_cast<LONG_PTR>(&out));
        return out;
    }

  private:
    // What on_name needs from the level above: the map to fill and the type being walked, which is
    // half of each key.
    struct Walk {
        Resources* out;
        unsigned type;
    };
    // Returns TRUE even after a failed expectation, because FALSE would end the enumeration and
    // hide the remaining types.
    static BOOL CALLBACK on_type(HMODULE module, LPWSTR type, LONG_PTR param) {
        auto* out = reinterpret_cast<Resources*>(param);
        EXPECT_TRUE(IS_INTRESOURCE(type)) << "a named resource type";
        // A named type arrives as a pointer to text; it is skipped so that the address is not
        // taken for a number below.
        if (!IS_INTRESOURCE(type))
            return TRUE;
        Walk walk{out, static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(type))};
        ::EnumResourceNamesW(module, type, &Module::on_name, reinterpret_cast<LONG_PTR>(&walk));
        return TRUE;
    }
    static BOOL CALLBACK on_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
        EXPECT_TRUE(IS_INTRESOURCE(name)) << "a named resource";
        if (!IS_INTRESOURCE(name))
            return TRUE;
        // The lambda must capture nothing to convert to a system callback, so the id and the outer
        // walk travel together through its parameter.
        struct Lang {
            Walk* walk;
            unsigned id;
        } lang{reinterpret_cast<Walk*>(param), static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name))};
        ::EnumResourceLanguagesW(
            module, type, name,
            [](HMODULE m, LPCWSTR t, LPCWSTR n, WORD language, LONG_PTR p) -> BOOL {
                auto* l = reinterpret_cast<Lang*>(p);
                HRSRC found = ::FindResourceExW(m, t, n, language);
                HGLOBAL loaded = found ? ::LoadResource(m, found) : nullptr;
                const char* data = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
                // Copied with an explicit size, since resource bytes may hold NULs. If finding,
                // loading or locking fails, the entry is still recorded, with empty bytes, and the
                // tests' size or content checks then see it.
                std::string bytes = data ? std::string(data, ::SizeofResource(m, found)) : std::string();
                const auto key = std::make_pair(l->walk->type, l->id);
                // The key leaves the language out, so a second language would overwrite the first
                // entry; this reports it beforehand.
                EXPECT_EQ(l->walk->out->count(key), 0u) << "the resource in two languages";
                (*l->walk->out)[key] = {language, std::move(bytes)};
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&lang));
        return TRUE;
    }
    HMODULE module_ = nullptr;
};

// One node of a version block: key, value bytes, children.
struct VersionNode {
    std::u16string key;
    // Raw bytes as stored; for text that includes the terminating NUL, which text_of strips.
    std::string value;
    bool text = false;
    std::vector<VersionNode> children;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
std::size_t align4(std::size_t at) {
    return (at + 3) & ~std::size_t{3};
}

// Reads the node at `at` and, by recursion, those inside it. Three 16-bit words (length, value
// length, type) come first, then the NUL-terminated key. For the root, the 15 units of
// VS_VERSION_INFO end at 36, the NUL takes p to 38, padding to 40, and the 52 value bytes to 92,
// where the children begin.
VersionNode parse_version(const std::string& block, std::size_t at) {
    VersionNode node;
    const std::size_t length = u16(block, at);
    const std::size_t value_length = u16(block, at + 2);
    node.text = u16(block, at + 4) == 1;
    std::size_t p = at + 6;
    for (unsigned c; (c = u16(block, p)) != 0; p += 2) node.key.push_back(static_cast<char16_t>(c));
    p = align4(p + 2);
    // A text value's length counts UTF-16 units, with its terminating NUL.
    const std::size_t value_bytes = node.text ? value_length * 2 : value_length;
    node.value = block.substr(p, value_bytes);
    p = align4(p + value_bytes);
    // A node's length covers its whole subtree but not the padding after it, so each step adds the
    // child's length and then aligns to reach the next sibling.
    while (p < at + length) {
        node.children.push_back(parse_version(block, p));
        p = align4(p + u16(block, p));
    }
    return node;
}

// Widens byte by byte, which is right for ASCII alone.
std::u16string u(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}
// Joins byte pairs into UTF-16 units and drops trailing NULs, so that the result compares equal to
// a plain literal.
std::u16string text_of(const std::string& value) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) out.push_back(static_cast<char16_t>(u16(value, i)));
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

// The system's predefined types RT_ICON, RT_GROUP_ICON, RT_VERSION and RT_MANIFEST, as plain
// numbers because the map is keyed by numbers.
constexpr unsigned kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;

// GoogleTest builds a new fixture for each test, so the program is loaded and enumerated afresh
// each time.
class InstallerResources : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running on an empty map.
        ASSERT_NE(module_.get(), nullptr) << "the program cannot be loaded: " << ::GetLastError();
        resources_ = module_.all();
    }
    const std::string& data(unsigned type, unsigned id) {
        const auto found = resources_.find({type, id});
        if (found == resources_.end()) {
            ADD_FAILURE() << "no resource " << type << "/" << id;
            // The function returns a reference, so the missing case needs an object that outlives
            // the call. The failure is not fatal: the caller goes on with empty bytes.
            static const std::string none;
            return none;
        }
        return found->second.second;
    }
    Module module_;
    Resources resources_;
};

TEST_F(InstallerResources, ExactlyTheIconsGroupVersionAndManifestInUsEnglish) {
    std::vector<std::pair<unsigned, unsigned>> keys;
    for (const auto& [key, resource] : resources_) {
        keys.push_back(key);
        // 1033 is 0x0409, US English.
        EXPECT_EQ(resource.first, 1033u) << key.first << "/" << key.second;
    }
    // The map iterates by type and then id, so this list must be in that order; an extra resource
    // fails the comparison as much as a missing one.
    const std::vector<std::pair<unsigned, unsigned>> expected = {
        {kIcon, 1}, {kIcon, 2},          {kIcon, 3},    {kIcon, 4},    {kIcon, 5},
        {kIcon, 6}, {kGroupIcon, 32512}, {kVersion, 1}, {kManifest, 1}};
    EXPECT_EQ(keys, expected);
}

TEST_F(InstallerResources, IconGroupHoldsSixPngImages) {
    const std::string& group = data(kGroupIcon, 32512);
    // A 6-byte header and six 14-byte entries make 90 bytes; checked first so that the reads below
    // stay inside.
    ASSERT_GE(group.size(), 6u + 6 * 14);
    EXPECT_EQ(u16(group, 0), 0u);
    EXPECT_EQ(u16(group, 2), 1u) << "an icon, not a cursor";
    ASSERT_EQ(u16(group, 4), 6u);
    EXPECT_EQ(group.size(), 6u + 6 * 14);
    const struct {
        unsigned size;
        std::uint32_t bytes;
    } images[] = {{16, 1013}, {32, 3272}, {48, 6600}, {64, 10995}, {128, 35518}, {256, 110436}};
    for (unsigned i = 0; i < 6; ++i) {
        SCOPED_TRACE(images[i].size);
        const std::size_t e = 6 + 14 * i;
        const unsigned width = static_cast<unsigned char>(group[e]),
                       height = static_cast<unsigned char>(group[e + 1]);
        // One byte cannot hold 256, so the format stores it as 0.
        EXPECT_EQ(width ? width : 256, images[i].size);
        EXPECT_EQ(height ? height : 256, images[i].size);
        EXPECT_EQ(u16(group, e + 4), 1u) << "planes";
        EXPECT_EQ(u16(group, e + 6), 32u) << "bits per pixel";
        EXPECT_EQ(u32(group, e + 8), images[i].bytes);
        // The entry's last two bytes name the icon resource with its image; here the ids run from
        // 1 to 6 in order of size.
        EXPECT_EQ(u16(group, e + 12), i + 1) << "icon resource";
        const std::string& png = data(kIcon, i + 1);
        ASSERT_EQ(png.size(), images[i].bytes);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        // After the 8-byte signature come the chunk's length and, at 12, its type. The IHDR fields
        // follow: width at 16, height at 20, bit depth at 24, colour type at 25.
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(png, 16), images[i].size) << "width";
        EXPECT_EQ(be32(png, 20), images[i].size) << "height";
        EXPECT_EQ(static_cast<unsigned char>(png[24]), 8u) << "bits per channel";
        EXPECT_EQ(static_cast<unsigned char>(png[25]), 6u) << "RGBA";
    }
}

TEST_F(InstallerResources, VersionBlockHoldsTheFixedValuesAndExactlyFiveStrings) {
    const VersionNode root = parse_version(data(kVersion, 1), 0);
    EXPECT_EQ(root.key, u("VS_VERSION_INFO"));
    // Must hold before the memcpy, which reads that many bytes.
    ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, root.value.data(), sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // Each half packs two 16-bit numbers, the higher first: 0x00000001 is 0.1 and 0x00040000 is
    // 4.0, together 0.1.4.0.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00000001u) << "0.1";
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00040000u) << "4.0";
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00000001u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00040000u);
    // The mask says which flag bits are meaningful; the others are ignored.
    EXPECT_EQ(fixed.dwFileFlags & fixed.dwFileFlagsMask, 0u) << "neither debug nor pre-release";
    EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed.dwFileDateMS, 0u);
    EXPECT_EQ(fixed.dwFileDateLS, 0u);

    ASSERT_EQ(root.children.size(), 2u);
    const VersionNode& strings = root.children[0];
    EXPECT_EQ(strings.key, u("StringFileInfo"));
    ASSERT_EQ(strings.children.size(), 1u) << "one string table";
    // Language 0000 and code page 04B0 (1200, UTF-16) in hex; the Translation value checked below
    // carries the same pair as numbers.
    EXPECT_EQ(strings.children[0].key, u("000004B0"));
    std::vector<std::pair<std::u16string, std::u16string>> found;
    for (const auto& s : strings.children[0].children) {
        EXPECT_TRUE(s.text) << std::string(s.key.begin(), s.key.end());
        found.emplace_back(s.key, text_of(s.value));
    }
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u("CompanyName"), u("tovrane")},
        {u("FileDescription"), u("Tovrane Installer")},
        {u("FileVersion"), u("0.1.4")},
        {u("ProductName"), u("Tovrane Installer")},
        {u("ProductVersion"), u("0.1.4")}};
    // Compares order and count too, so a sixth string or a reordering fails.
    EXPECT_EQ(found, expected);

    const VersionNode& vars = root.children[1];
    EXPECT_EQ(vars.key, u("VarFileInfo"));
    ASSERT_EQ(vars.children.size(), 1u);
    EXPECT_EQ(vars.children[0].key, u("Translation"));
    ASSERT_EQ(vars.children[0].value.size(), 4u);
    EXPECT_EQ(u16(vars.children[0].value, 0), 0x0000u) << "language neutral";
    EXPECT_EQ(u16(vars.children[0].value, 2), 0x04B0u) << "UTF-16";
}

TEST_F(InstallerResources, VersionStringsReadThroughTheVersionApi) {
    // What Explorer's properties page shows: the same values through the
    // system's own reader of the file.
    const std::string path = windows_path(TOVRANE_INSTALLER_EXE);
    const std::wstring file(path.begin(), path.end());
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, size, info.data()));
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {{L"CompanyName", L"tovrane"},
                                                                 {L"FileDescription", L"Tovrane Installer"},
                                                                 {L"FileVersion", L"0.1.4"},
                                                                 {L"ProductName", L"Tovrane Installer"},
                                                                 {L"ProductVersion", L"0.1.4"}};
    for (const auto& [key, value] : strings) {
        // The middle part of the query is the string table's key, so it has to change together
        // with the language or code page in the resource.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\000004B0\\") + key;
        void* text = nullptr;
        UINT length = 0;
        // Fatal, because `text` is read next. On success it points into `info`, which must outlive
        // it, and is not freed.
        ASSERT_TRUE(::VerQueryValueW(info.data(), query.c_str(), &text, &length))
            << std::string(query.begin(), query.end());
        EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(text)), value);
    }
    for (const wchar_t* absent : {L"LegalCopyright", L"OriginalFilename", L"InternalName", L"Comments"}) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\000004B0\\") + absent;
        void* text = nullptr;
        UINT length = 0;
        // A string that exists but is empty also counts as absent.
        EXPECT_FALSE(::VerQueryValueW(info.data(), query.c_str(), &text, &length) && length > 0);
    }
}

TEST_F(InstallerResources, ManifestAsksForCommonControlsAndNothingElse) {
    const std::string& manifest = data(kManifest, 1);
    // Compared byte for byte, so even a change of line endings between the source file and the
    // linked resource fails.
    EXPECT_EQ(manifest, read_file(windows_path(TOVRANE_MANIFEST_FILE)));
    for (const char* present :
         {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
          "processorArchitecture=\"*\"", "language=\"*\"", "publicKeyToken=\"6595b64144ccf1df\""})
        EXPECT_NE(manifest.find(present), std::string::npos) << present;
    for (const char* absent :
         {"trustInfo", "requestedExecutionLevel", "dpiAware", "supportedOS", "longPathAware"})
        EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
    // The first and the last match share a position unless there is a second one.
    EXPECT_EQ(manifest.find("<dependentAssembly>"), manifest.rfind("<dependentAssembly>"))
        << "one dependency";
}

TEST(InstallerImage, SixtyFourBitProgramOfTheGuiSubsystem) {
    // Read as a plain file, so the offsets below are file offsets, not addresses in a loaded
    // image.
    const std::string image = read_file(windows_path(TOVRANE_INSTALLER_EXE));
    ASSERT_GE(image.size(), 0x400u);
    ASSERT_EQ(image.substr(0, 2), "MZ");
    // The DOS header keeps the offset of the PE header at 0x3C.
    const std::size_t pe = u32(image, 0x3C);
    // The explicit length is needed: without it the string would end at the first NUL and hold
    // just "PE".
    ASSERT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
    EXPECT_EQ(u16(image, pe + 4), static_cast<unsigned>(IMAGE_FILE_MACHINE_AMD64));
    // Past the 4-byte signature and the 20-byte file header.
    const std::size_t optional = pe + 4 + 20;
    EXPECT_EQ(u16(image, optional), 0x20Bu) << "PE32+";
    // The subsystem field. Windows gives a GUI program no console of its own at start.
    EXPECT_EQ(u16(image, optional + 68), static_cast<unsigned>(IMAGE_SUBSYSTEM_WINDOWS_GUI));
}

}  // namespace

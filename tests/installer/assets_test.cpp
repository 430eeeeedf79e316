/*
 * Tests the web files embedded in the installer, from the compressed bytes up to what a page
 * request receives. The real set is compared with the web folder on disk, while TestSet builds
 * small sets of its own for lookup, path resolution and policy tests. Damaged streams are made by
 * altering a good one and must come out as no content at each level: decompression, the asset set
 * and the request lookup.
 */
#include "installer/context/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "installer/context/shell_config.hpp"
#include "installer/embed_assets.hpp"
#include "shell/web_rules.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// TOVRANE_WEB_FILES is one comma-separated string; its names carry no leading slash, so the caller
// adds one to form a key.
std::vector<std::string> web_files() {
    std::vector<std::string> names;
    std::stringstream list(TOVRANE_WEB_FILES);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

TEST(EmbeddedAssets, EveryFileRoundTripsByteForByte) {
    auto set = installer::embedded_assets();
    auto names = web_files();
    ASSERT_EQ(names.size(), 8u);
    ASSERT_EQ(set.iter().size(), names.size());
    for (const auto& name : names) {
        // Binary mode keeps line ends as stored; text mode would turn CR LF into LF on Windows and
        // the comparison could fail.
        std::ifstream in(fs::path(TOVRANE_WEB_DIR) / name, std::ios::binary);
        Bytes plain{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto got = set.get("/" + name);
        ASSERT_TRUE(got) << name;
        EXPECT_TRUE(*got == plain) << name << " does not come back as it is in the web folder";
        const auto* entry = set.find("/" + name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->plain_size, plain.size());
    }
    // The script hash is over the file's text with CR LF turned into LF.
    std::ifstream in(fs::path(TOVRANE_WEB_DIR) / "installer.js", std::ios::binary);
    std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto hashes = set.csp_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].directive, "script-src");
    EXPECT_EQ(hashes[0].source, installer::embed::script_hash_source(script));
}

// A small set of the test's own, built with the same compressor as the build.
struct TestSet {
    std::vector<std::pair<std::string, Bytes>> stored;
    std::vector<installer::AssetEntry> entries;
    std::vector<installer::CspHash> hashes{{"script-src", "'sha256-AAAA'"}};

    using Files = std::vector<std::pair<std::string, std::string>>;
    // Sorting puts the entries in key order whatever order the test lists them in. stored and
    // files then share an index, and the entries are made after stored is filled, since growing it
    // could move the elements they are built from.
    explicit TestSet(Files files) {
        std::sort(files.begin(), files.end());
        for (const auto& [key, plain] : files) stored.emplace_back(key, installer::embed::compress(plain));
        for (std::size_t i = 0; i < files.size(); ++i)
            entries.push_back({stored[i].first, stored[i].second, files[i].second.size()});
    }
    installer::EmbeddedAssetSet set() const { return {entries, hashes}; }
};

TEST(EmbeddedAssets, LookupIsExact) {
    // The empty file tells a stored file of no bytes from a missing key: the first gives an empty
    // value, the second no value.
    TestSet t({{"/index.html", "page"}, {"/a.css", "css"}, {"/empty.txt", ""}});
    auto set = t.set();
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/index.html", "page"},
        {"/a.css", "css"},
        {"/empty.txt", ""},
        {"index.html", std::nullopt},
        {"/Index.html", std::nullopt},
        {"/index.htm", std::nullopt},
        {"/index.html/", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"/b.css", std::nullopt},
    };
    for (const auto& [key, expected] : cases) {
        auto got = set.get(key);
        EXPECT_EQ(got.has_value(), expected.has_value()) << key;
        if (got && expected) {
            EXPECT_EQ(*got, bytes_of(*expected)) << key;
        }
    }
}

TEST(EmbeddedAssets, RequestPathsResolveAsThePageExpects) {
    TestSet t({{"/index.html", "page"},
               {"/a.css", "css"},
               {"/guide.html", "guide"},
               {"/docs/index.html", "docs"},
               {"/sp ace.js", "space"}});
    auto set = t.set();
    // The left side is the requested path, the right side the key whose content must be served.
    // %61 decodes to a, /guide finds guide.html and /docs finds docs/index.html; /A.css differs in
    // case from /a.css and so ends at the page.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/index.html"},           {"", "/index.html"},
        {"/index.html", "/index.html"}, {"index.html", "/index.html"},
        {"/a.css", "/a.css"},           {"/a.css/", "/a.css"},
        {"/%61.css", "/a.css"},         {"/sp%20ace.js", "/sp ace.js"},
        {"/guide", "/guide.html"},      {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"}, {"/module-icon.png", "/index.html"},  // any other path gets the page
        {"/A.css", "/index.html"},      {"/..%2Findex.html", "/index.html"},
    };
    const shell::AssetSource source = installer::embedded_asset_source(set);
    for (const auto& [path, key] : cases) {
        auto served = shell::web::find_asset(source, path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->data, *set.get(key)) << path;
        EXPECT_EQ(served->content_type, shell::web::content_type_for(key)) << path;
    }
    // A path that does not decode is not served.
    EXPECT_FALSE(shell::web::find_asset(source, "/%zz"));
    // Without a page to fall back to, an unknown path is not found.
    TestSet no_page(TestSet::Files{{"/a.css", "css"}});
    const installer::EmbeddedAssetSet no_page_set = no_page.set();
    const shell::AssetSource no_page_source = installer::embedded_asset_source(no_page_set);
    EXPECT_FALSE(shell::web::find_asset(no_page_source, "/b.css"));
    EXPECT_TRUE(shell::web::find_asset(no_page_source, "/a.css"));
}

TEST(EmbeddedAssets, DamagedStreamsGiveNothing) {
    std::string plain(20000, 'x');
    // 7919 leaves 15 when divided by 26, so the text steps by 15 letters: a, p, e and so on,
    // repeating after 26 characters.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('a' + (i * 7919) % 26);
    Bytes good = installer::embed::compress(plain);
    ASSERT_GT(good.size(), 16u);
    Bytes cut(good.begin(), good.end() - 8);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes flipped = good;
    // Exclusive or with a non-zero value is certain to change the byte.
    flipped[flipped.size() / 2] ^= 0x5a;
    const std::pair<const char*, Bytes> cases[] = {
        {"cut short", cut}, {"bytes after the end", trailing}, {"damaged", flipped}, {"empty", {}}};
    // The undamaged stream is the control: without it, a decompressor that refused everything
    // would pass the loop.
    EXPECT_EQ(installer::brotli_decompress(good), bytes_of(plain));
    for (const auto& [what, stored] : cases) {
        EXPECT_FALSE(installer::brotli_decompress(stored)) << what;
        installer::AssetEntry entries[] = {{"/index.html", stored, plain.size()}};
        installer::EmbeddedAssetSet set(entries, {});
        EXPECT_FALSE(set.get("/index.html")) << what;
        // The path / resolves to /index.html, whose entry exists but cannot be decompressed.
        EXPECT_FALSE(shell::web::find_asset(installer::embedded_asset_source(set), "/")) << what;
    }
}

TEST(EmbeddedAssets, EveryPageGetsTheSameScriptHash) {
    TestSet t({{"/index.html", "page"}, {"/a.css", "css"}});
    auto set = t.set();
    // The hash is given back even for a stylesheet, a missing key and an empty one: the key does
    // not narrow the list.
    for (const char* key : {"/index.html", "/a.css", "/missing", ""}) {
        auto hashes = set.csp_hashes(key);
        ASSERT_EQ(hashes.size(), 1u) << key;
        EXPECT_EQ(hashes[0].source, "'sha256-AAAA'") << key;
        auto policy = installer::content_security_policy(set, key);
        // Matching the separators on both sides pins the whole directive, so an extra script
        // source would fail the test.
        EXPECT_NE(policy.find("; script-src 'self' 'sha256-AAAA'; "), std::string::npos) << policy;
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
        EXPECT_NE(policy.find("object-src 'none'"), std::string::npos) << policy;
    }
}

TEST(EmbeddedAssets, ContentTypes) {
    // The ending is compared without regard to case, and a dot in a folder name does not count as
    // one: /dir.d/file has no ending and gets the general type, as does .exe.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/installer.js", "text/javascript; charset=utf-8"},
        {"/theme.css", "text/css; charset=utf-8"},
        {"/title.png", "image/png"},
        {"/TITLE.PNG", "image/png"},
        {"/icon.svg", "image/svg+xml"},
        {"/data.json", "application/json"},
        {"/README", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/x.exe", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(shell::web::content_type_for(key), type) << key;
}

}  // namespace

/*
 * Checks the step that turns web files into a generated C++ table, first through its functions and
 * then through the command-line tool. Named files are read into pairs of key and content, and
 * these become source text that also carries the hash of one chosen script. Compression is checked
 * against the installer's own decompressor, so both ends of the format have to agree. Bad input
 * must surface as EmbedError from the functions and as exit code 1 from the tool.
 */
#include "installer/embed_assets.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fixtures/child_process.hpp"
#include "fixtures/files.hpp"
#include "fixtures/temp_host.hpp"
#include "installer/context/assets.hpp"

namespace {

namespace fs = std::filesystem;
namespace embed = installer::embed;

using fixtures::read_file;
using fixtures::write_file;

TEST(EmbedAssets, ScriptHashOfAKnownText) {
    // SHA-256 of "a\nb\n": the page's script as the web view checks it.
    EXPECT_EQ(embed::script_hash_source("a\r\nb\r\n"),
              "'sha256-kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI='");
    EXPECT_EQ(embed::script_hash_source("a\nb\n"), embed::script_hash_source("a\r\nb\r\n"));
    // A lone CR is not a line end and stays.
    EXPECT_EQ(embed::script_hash_source("x\ry\r\n\r\n"),
              "'sha256-zBJ+op5UwFIRv2FJDnG7N5oX0y7a8QxNP1v+mAWy6Ao='");
    // Empty text still gives a full digest: 8 characters for the opening quote and "sha256-", 44
    // for the base64 of 32 bytes, and 1 for the closing quote.
    EXPECT_EQ(embed::script_hash_source("").size(), 53u);
}

TEST(EmbedAssets, CompressionRoundTrips) {
    // The fixed seed makes the noise the same on each run, so a failure can be repeated. The four
    // inputs cover empty, one byte, very repetitive text and data that hardly compresses.
    std::mt19937 random(7);
    std::string noise(300000, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\r\n";
    for (const std::string& plain : {std::string(), std::string("x"), text, noise}) {
        auto stored = embed::compress(plain);
        auto back = installer::brotli_decompress(stored);
        ASSERT_TRUE(back) << plain.size();
        EXPECT_EQ(std::string(back->begin(), back->end()), plain) << plain.size();
    }
}

TEST(EmbedAssets, InputsAreExactlyTheNamedFiles) {
    fixtures::TempDir dir;
    write_file(dir.path() / "index.html", "<p>\r\n");
    // The explicit length of 6 keeps the zero byte and what follows it; without it the string
    // would end after "PNG".
    write_file(dir.path() / "img" / "a.png", std::string("\x89PNG\0\1", 6));
    write_file(dir.path() / "extra.txt", "not named");
    auto inputs = embed::read_inputs(dir.path(), {"index.html", "img/a.png"});
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].key, "/index.html");
    EXPECT_EQ(inputs[0].plain, "<p>\r\n");
    EXPECT_EQ(inputs[1].key, "/img/a.png");
    EXPECT_EQ(inputs[1].plain, std::string("\x89PNG\0\1", 6));

    // Each list is passed in its own call. "img" exists but is a directory, and
    // "img/../index.html" would lead to a real file, yet both are refused, as is a name given
    // twice.
    const std::vector<std::vector<std::string>> bad = {{"missing.html"},
                                                       {"img"},
                                                       {"../index.html"},
                                                       {"/index.html"},
                                                       {"img/../index.html"},
                                                       {"./index.html"},
                                                       {"img\\a.png"},
                                                       {""},
                                                       {"index.html", "index.html"}};
    for (const auto& names : bad)
        EXPECT_THROW(embed::read_inputs(dir.path(), names), embed::EmbedError) << names.back();
}

TEST(EmbedAssets, GeneratedSourceListsKeysInByteOrder) {
    // Given out of order on purpose. By byte value 'I' (0x49) sorts before 'a' (0x61) and 't'
    // (0x74), and the kData numbers follow the sorted order, not the input order.
    std::vector<embed::InputFile> inputs = {{"/theme.css", "t"}, {"/Index.html", "I"}, {"/app.js", "a\r\n"}};
    std::string source = embed::generate_source(inputs, "/app.js");
    auto at = [&](std::string_view needle) { return source.find(needle); };
    ASSERT_NE(at("{\"/Index.html\", {kData0"), std::string::npos) << source;
    EXPECT_LT(at("{\"/Index.html\", {kData0"), at("{\"/app.js\", {kData1"));
    EXPECT_LT(at("{\"/app.js\", {kData1"), at("{\"/theme.css\", {kData2"));
    EXPECT_NE(at(embed::script_hash_source("a\n")), std::string::npos);
    EXPECT_THROW(embed::generate_source(inputs, "/missing.js"), embed::EmbedError);
}

TEST(EmbedAssets, ToolWritesTheTableOrFailsWithoutTouchingIt) {
    fixtures::TempDir dir;
    write_file(dir.path() / "web" / "index.html", "<p>\r\n");
    write_file(dir.path() / "web" / "app.js", "let a;\r\n");
    fs::path out = dir.path() / "assets.cpp";
    // The script to hash stays /app.js in each run, so the list of names alone decides whether the
    // run succeeds.
    auto run = [&](std::vector<std::string> names) {
        std::vector<std::string> args = {
            "--web-dir", (dir.path() / "web").string(), "--hash-script", "/app.js", "--out", out.string()};
        args.insert(args.end(), names.begin(), names.end());
        fixtures::ChildProcess tool(TOVRANE_EMBED_TOOL, args);
        return tool.wait();
    };
    ASSERT_EQ(run({"index.html", "app.js"}), 0);
    std::string table = read_file(out);
    EXPECT_NE(table.find("\"/index.html\""), std::string::npos);
    EXPECT_NE(table.find(embed::script_hash_source("let a;\n")), std::string::npos);

    // The missing file comes last, after two good ones, so the failure arises when part of the
    // input is already known to be usable.
    EXPECT_EQ(run({"index.html", "app.js", "gone.png"}), 1);
    EXPECT_EQ(run({"index.html"}), 1);  // the script to hash is not among the files
    EXPECT_EQ(read_file(out), table) << "a failed run must leave the previous table";
    EXPECT_FALSE(fs::exists(dir.path() / "assets.cpp.tmp"));
}

}  // namespace

#include "updater/zip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "fixtures/temp_host.hpp"
#include "fixtures/zip_writer.hpp"
#include "host/env.hpp"
#include "host/os_error.hpp"
#include "updater/extract.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;
using fixtures::make_zip;
using fixtures::ZipItem;

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string byte_ramp(int copies) {
    std::string one;
    for (int i = 0; i < 256; ++i) one += static_cast<char>(i);
    return repeat(one, copies);
}

std::string read_native(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_native(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Letters drawn at random: they compress to about two thirds, so the
// compressed stream of a large entry spans several reads as well.
std::string letters(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed * 6364136223846793005ull + 1442695040888963407ull;
    for (char& c : out) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>('a' + (x >> 59));
    }
    return out;
}

// Overwrites a little-endian field of an archive made by the test.
void set16(std::string& zip, std::size_t at, std::uint32_t v) {
    std::string field;
    fixtures::put16(field, v);
    zip.replace(at, field.size(), field);
}
void set32(std::string& zip, std::size_t at, std::uint32_t v) {
    std::string field;
    fixtures::put32(field, v);
    zip.replace(at, field.size(), field);
}

// Where the n-th local header ("PK\3\4") or central record ("PK\1\2")
// starts, in archives whose data holds no such signature.
std::size_t nth_record(const std::string& zip, std::string_view signature, int n) {
    std::size_t at = zip.find(signature);
    for (int i = 0; i < n && at != std::string::npos; ++i) at = zip.find(signature, at + 1);
    if (at == std::string::npos)
        throw std::runtime_error("no such record");
    return at;
}
constexpr std::string_view kLocalRecord("PK\x03\x04", 4);
constexpr std::string_view kCentralRecord("PK\x01\x02", 4);

// What a folder holds, by path below it: "dir" for a folder, the size and
// CRC-32 for a file, "other" for anything else.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root))
        return out;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(item.path(), root).generic_string();
        if (item.is_symlink() || !(item.is_directory() || item.is_regular_file())) {
            out[rel] = "other";
        } else if (item.is_directory()) {
            out[rel] = "dir";
        } else {
            const std::string data = read_native(item.path());
            out[rel] =
                std::to_string(data.size()) + " bytes, crc " + std::to_string(fixtures::crc32_of(data));
        }
    }
    return out;
}

// Every entry's content by name, read through the reader.
std::map<std::string, std::string> read_all(const zip::Archive& archive) {
    std::map<std::string, std::string> out;
    for (const auto& e : archive.entries()) {
        std::string data;
        archive.read(e, [&](std::string_view chunk) { data.append(chunk); });
        out[e.name] = data;
    }
    return out;
}

// Raw deflate made by zlib in the given shape: `flush_every` bytes of input
// end with a flush (Z_SYNC_FLUSH adds an empty stored block on a byte
// boundary, Z_FULL_FLUSH also forgets the window); `dictionary` lets the
// stream refer back to bytes it never held.
std::string zlib_deflate(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY,
                         std::size_t flush_every = 0, int flush = Z_NO_FLUSH,
                         std::string_view dictionary = {}) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    if (!dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size()));
    std::string out;
    std::string buf(1 << 16, '\0');
    std::size_t at = 0;
    for (;;) {
        const std::size_t step = flush_every ? flush_every : data.size();
        const std::size_t n = std::min(step, data.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = static_cast<uInt>(n);
        at += n;
        const int mode = at == data.size() ? Z_FINISH : flush;
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = static_cast<uInt>(buf.size());
            rc = deflate(&z, mode);
            out.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
        if (mode == Z_FINISH)
            break;
    }
    deflateEnd(&z);
    return out;
}

// Content that mixes what each kind of deflate block is best at: runs,
// repeated text, and bytes that do not compress.
std::string mixed_content(std::size_t size, std::uint64_t seed) {
    std::string out;
    std::uint64_t x = seed * 6364136223846793005ull + 1442695040888963407ull;
    while (out.size() < size) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const std::size_t n = 1 + ((x >> 20) % 5000);
        switch ((x >> 60) % 3) {
            case 0:
                out.append(n, static_cast<char>(x >> 32));
                break;
            case 1:
                out += repeat("the quick brown fox ", static_cast<int>(n / 20) + 1);
                break;
            default:
                for (std::size_t i = 0; i < n; ++i) {
                    x = x * 6364136223846793005ull + 1442695040888963407ull;
                    out += static_cast<char>(x >> 56);
                }
        }
    }
    out.resize(size);
    return out;
}

// Paths are Windows paths on the test's own drive (see TempHost::path).
class ZipTest : public ::testing::Test {
  protected:
    std::string at(std::string_view relative) const { return host.path(relative); }
    fs::path native(std::string_view windows_path) const { return host.native(windows_path); }
    void put(std::string_view windows_path, const std::string& bytes) const {
        write_native(native(windows_path), bytes);
    }

    fixtures::TempHost host;
};

#ifndef _WIN32
// Archives of another writer, Python's zipfile: a Windows program cannot
// start the Linux python3 under Wine, so this case stays on Linux.
// Writes the same three entries (stored, deflate, bzip2), a folder and an
// empty file in the layout the argument names: "plain", "descriptors" (a
// stream that cannot seek, so every entry has a data descriptor) or "zip64"
// (the limits lowered so that sizes, offsets and the end record use Zip64).
constexpr const char* kPythonArchive = R"PY(
import io, sys, zipfile
mode, path = sys.argv[1], sys.argv[2]
if mode == "zip64":
    zipfile.ZIP64_LIMIT = 16
    zipfile.ZIP_FILECOUNT_LIMIT = 2
entries = [
    ("stored.txt", b"hello stored\n" * 50, zipfile.ZIP_STORED),
    ("deflate.bin", bytes(range(256)) * 400, zipfile.ZIP_DEFLATED),
    ("sub/bzip2.txt", b"bzip2 data " * 1000, zipfile.ZIP_BZIP2),
    ("empty.txt", b"", zipfile.ZIP_DEFLATED),
]
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(path, "wb") as raw:
    target = Unseekable(raw) if mode == "descriptors" else raw
    with zipfile.ZipFile(target, "w") as z:
        z.writestr(zipfile.ZipInfo("folder/"), b"")
        for name, data, method in entries:
            if mode == "descriptors":
                info = zipfile.ZipInfo(name)
                info.compress_type = method
                with z.open(info, "w") as w:
                    w.write(data)
            else:
                z.writestr(name, data, compress_type=method)
)PY";

TEST_F(ZipTest, ReadsWhatPythonWritesInEveryLayout) {
    const std::map<std::string, std::string> expected = {
        {"folder/", ""},
        {"stored.txt", repeat("hello stored\n", 50)},
        {"deflate.bin", byte_ramp(400)},
        {"sub/bzip2.txt", repeat("bzip2 data ", 1000)},
        {"empty.txt", ""},
    };
    for (const char* mode : {"plain", "descriptors", "zip64"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(fixtures::run_python(kPythonArchive, {mode, native(at("a.zip")).string()}));
        const zip::Archive archive(at("a.zip"));
        EXPECT_EQ(read_all(archive), expected);
        ASSERT_EQ(archive.entries().size(), 5u);
        EXPECT_TRUE(archive.entries()[0].is_dir());
        if (std::string_view(mode) == "descriptors") {
            EXPECT_TRUE(archive.entries()[1].flags & 0x8);
        }
        if (std::string_view(mode) == "zip64") {
            // The last entry's offset only fits the Zip64 field.
            const std::string bytes = read_native(native(at("a.zip")));
            EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
            EXPECT_NE(bytes.find(std::string("PK\x06\x07", 4)), std::string::npos);
        }

        ASSERT_EQ(extract_zip(at("a.zip"), at("out")), std::nullopt);
        EXPECT_TRUE(fs::is_directory(native(at("out\\folder"))));
        EXPECT_EQ(read_native(native(at("out\\sub\\bzip2.txt"))), expected.at("sub/bzip2.txt"));
        EXPECT_EQ(read_native(native(at("out\\deflate.bin"))), expected.at("deflate.bin"));
        EXPECT_TRUE(fs::is_regular_file(native(at("out\\empty.txt"))));
        fs::remove_all(native(at("out")));
    }
}

#endif

TEST_F(ZipTest, ReadsZstandardEntriesOfOneAndOfSeveralFrames) {
    const std::string first = repeat("zstd content ", 2000);
    const std::string second = byte_ramp(50);
    const std::string f1 = fixtures::zstd_compress(first, 19);
    const std::string f2 = fixtures::zstd_compress(second);
    // Method 93 is the registered one; 20 was used by early writers.
    put(at("z.zip"),
        make_zip({{.name = "one.txt", .data = first, .method = 93, .compressed = f1},
                  {.name = "two frames.bin", .data = first + second, .method = 93, .compressed = f1 + f2},
                  {.name = "old.txt", .data = first, .method = 20, .compressed = f1}}));
    const zip::Archive archive(at("z.zip"));
    EXPECT_EQ(read_all(archive),
              (std::map<std::string, std::string>{
                  {"one.txt", first}, {"two frames.bin", first + second}, {"old.txt", first}}));
}

// Sizes around the reader's 256 KiB output chunk: a stream whose last call
// fills the chunk exactly must still be seen to end, in every method.
TEST_F(ZipTest, EntriesEndingOnTheOutputChunkReadInEveryMethod) {
    const std::size_t sizes[] = {262'143, 262'144, 262'145, 524'288, 786'432};
    std::map<std::string, std::string> expected;
    std::map<std::string, std::vector<ZipItem>> items;
    for (const std::size_t size : sizes) {
        // Random letters, and a short cycle that compresses to almost nothing.
        for (const bool cycle : {false, true}) {
            const std::string name = std::to_string(size) + (cycle ? "-cycle.bin" : "-letters.bin");
            std::string data = letters(size, size);
            if (cycle)
                for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
            expected[name] = data;
            items["stored"].push_back({.name = name, .data = data});
            items["deflate"].push_back({.name = name, .data = data, .method = 8});
            items["bzip2"].push_back(
                {.name = name, .data = data, .method = 12, .compressed = fixtures::bzip2_compress(data)});
            items["zstd"].push_back(
                {.name = name, .data = data, .method = 93, .compressed = fixtures::zstd_compress(data)});
        }
    }
    for (const auto& [method, entries] : items) put(at(method + ".zip"), make_zip(entries));

    for (const char* method : {"stored", "deflate", "bzip2", "zstd"}) {
        SCOPED_TRACE(method);
        const std::string archive_path = at("") + std::string(method) + ".zip";
        const zip::Archive archive(archive_path);
        for (const auto& entry : archive.entries()) {
            SCOPED_TRACE(entry.name);
            std::string data;
            try {
                archive.read(entry, [&](std::string_view chunk) { data.append(chunk); });
            } catch (const zip::Error& e) {
                ADD_FAILURE() << e.what();
            }
            EXPECT_TRUE(data == expected.at(entry.name));
        }
        const std::string out = at("out\\") + std::string(method);
        EXPECT_EQ(extract_zip(archive_path, out), std::nullopt);
        for (const auto& [name, data] : expected)
            EXPECT_TRUE(read_native(native(out + "\\" + name)) == data) << name;
    }
}

TEST(ZipCrc, MatchesZlibForEveryLengthAlignmentAndSplit) {
    const std::string data = mixed_content(300'000, 11);
    const auto zlib_crc = [](std::string_view d) {
        return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(d.data()), d.size()));
    };
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n = 301; n < 70'000; n = n * 5 / 4 + 13) lengths.push_back(n);
    lengths.push_back(data.size() - 16);
    for (const std::size_t offset : {0, 1, 3, 8, 15}) {
        for (const std::size_t n : lengths) {
            const std::string_view d = std::string_view(data).substr(offset, n);
            ASSERT_EQ(zip::crc32(0, d), zlib_crc(d)) << "offset " << offset << ", length " << n;
        }
    }
    // Continuing a CRC over any split gives the CRC of the whole.
    const std::string_view whole = std::string_view(data).substr(0, 5000);
    const std::uint32_t want = zlib_crc(whole);
    for (std::size_t cut = 0; cut <= whole.size(); cut += cut < 300 ? 1 : 97)
        ASSERT_EQ(zip::crc32(zip::crc32(0, whole.substr(0, cut)), whole.substr(cut)), want) << "cut " << cut;
    // The check value every CRC-32 implementation agrees on.
    EXPECT_EQ(zip::crc32(0, "123456789"), 0xCBF43926u);
}

// Every shape of deflate stream zlib writes (stored, fixed and dynamic
// blocks, flush points, streams far larger than one read of input or one
// chunk of output) reads back as its data; bytes after the stream's end are
// ignored.
TEST(ZipInflate, EveryShapeOfDeflateStreamReadsBackExactly) {
    const struct {
        const char* what;
        int level;
        int strategy;
        std::size_t flush_every;
        int flush;
    } shapes[] = {
        {"stored blocks", 0, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
        {"fast", 1, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
        {"best", 9, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
        {"Huffman only", 6, Z_HUFFMAN_ONLY, 0, Z_NO_FLUSH},
        {"runs only", 6, Z_RLE, 0, Z_NO_FLUSH},
        {"fixed codes", 6, Z_FIXED, 0, Z_NO_FLUSH},
        {"sync flush every 1000 bytes", 6, Z_DEFAULT_STRATEGY, 1000, Z_SYNC_FLUSH},
        {"full flush every 70000 bytes", 6, Z_DEFAULT_STRATEGY, 70'000, Z_FULL_FLUSH},
        {"empty block at every byte", 1, Z_DEFAULT_STRATEGY, 1, Z_SYNC_FLUSH},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        for (const std::size_t size :
             {std::size_t{0}, std::size_t{1}, std::size_t{4000}, std::size_t{1'300'000}}) {
            SCOPED_TRACE(size);
            if (shape.flush_every == 1 && size > 4000)
                continue;
            const std::string data = mixed_content(size, size + 1);
            const std::string stream =
                zlib_deflate(data, shape.level, shape.strategy, shape.flush_every, shape.flush);
            for (const std::string& compressed : {stream, stream + "trailing bytes"}) {
                const std::string bytes =
                    make_zip({{.name = "a.bin", .data = data, .method = 8, .compressed = compressed}});
                const zip::Archive archive(zip::memory_source(bytes));
                std::string got;
                std::size_t largest = 0;
                ASSERT_NO_THROW(archive.read(archive.entries()[0], [&](std::string_view chunk) {
                    largest = std::max(largest, chunk.size());
                    got.append(chunk);
                }));
                EXPECT_TRUE(got == data);
                EXPECT_LE(largest, 256u * 1024u);
            }
        }
    }
}

// A stream cut anywhere, or with a flipped byte, never reads as the entry:
// the reader reports it damaged, short or failing its CRC-32.
TEST(ZipInflate, CutOrAlteredStreamsAreRefused) {
    const std::string data = mixed_content(700'000, 5);
    const std::string stream = zlib_deflate(data, 6);
    std::vector<std::size_t> cuts = {0, 1, 2, 3, stream.size() / 2, stream.size() - 2, stream.size() - 1};
    for (std::size_t cut = 4; cut < stream.size(); cut += 9973) cuts.push_back(cut);
    const auto read = [&](const std::string& compressed) -> std::string {
        const std::string bytes =
            make_zip({{.name = "a.bin", .data = data, .method = 8, .compressed = compressed}});
        const zip::Archive archive(zip::memory_source(bytes));
        try {
            archive.read(archive.entries()[0], [](std::string_view) {});
        } catch (const zip::Error& e) {
            return e.detail();
        }
        return "read";
    };
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        EXPECT_THAT(read(stream.substr(0, cut)),
                    testing::AnyOf(testing::StartsWith("deflate stream is damaged"),
                                   "the compressed data of a.bin ends early",
                                   "a.bin is shorter than its declared size"));
    }
    for (std::size_t at = 0; at < stream.size(); at += 31'337) {
        SCOPED_TRACE(at);
        std::string altered = stream;
        altered[at] = static_cast<char>(altered[at] ^ 0x5a);
        EXPECT_NE(read(altered), "read");
    }
}

TEST_F(ZipTest, NamesAreUtf8WhenFlaggedAndCodePage437Otherwise) {
    put(at("n.zip"), make_zip({{.name = "\x81"
                                        "ber\x9c.txt",
                                .data = "a"},
                               {.name = "\xc3\xbc.txt", .data = "b", .flags = 0x800},
                               {.name = "back\\slash.txt", .data = "c"}}));
    const zip::Archive archive(at("n.zip"));
    ASSERT_EQ(archive.entries().size(), 3u);
    EXPECT_EQ(archive.entries()[0].name, "\u00fcber\u00a3.txt");
    EXPECT_EQ(archive.entries()[0].raw_name,
              "\x81"
              "ber\x9c.txt");
    EXPECT_EQ(archive.entries()[1].name, "\u00fc.txt");
    EXPECT_EQ(archive.entries()[2].name, "back\\slash.txt");  // kept raw, not rewritten

    put(at("bad.zip"), make_zip({{.name = "\xff.txt", .data = "x", .flags = 0x800}}));
    EXPECT_EQ(extract_zip(at("bad.zip"), at("o")),
              "invalid Zip archive: the name \ufffd.txt is not valid UTF-8");
}

TEST_F(ZipTest, DamagedAndUnsupportedArchivesFailWithTheirTexts) {
    const std::string big = repeat("inflates far beyond its declared size ", 5000);
    const std::string good = make_zip({{.name = "a.txt", .data = repeat("abc", 1000), .method = 8}});
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"bad CRC", make_zip({{.name = "a.txt", .data = "hello", .crc = 0x12345678}}),
         "invalid Zip archive: CRC-32 mismatch for a.txt"},
        {"truncated", good.substr(0, good.size() - 10),
         "invalid Zip archive: could not find central directory end"},
        {"data cut",
         make_zip({{.name = "a.txt",
                    .data = "hello world",
                    .method = 8,
                    .compressed = fixtures::raw_deflate("hello world").substr(0, 4)}}),
         "invalid Zip archive: the compressed data of a.txt ends early"},
        {"not a zip", "this is not an archive at all",
         "invalid Zip archive: could not find central directory end"},
        {"empty file", "", "invalid Zip archive: could not find central directory end"},
        {"encrypted", make_zip({{.name = "a.txt", .data = "secret", .flags = 0x1}}),
         "unsupported Zip archive: encrypted entry a.txt"},
        {"LZMA", make_zip({{.name = "a.txt", .data = "x", .method = 14, .compressed = "x"}}),
         "unsupported Zip archive: compression method 14 of a.txt"},
        {"bomb",
         make_zip({{.name = "a.txt",
                    .data = "tiny",
                    .method = 8,
                    .compressed = fixtures::raw_deflate(big),
                    .crc = fixtures::crc32_of(big)}}),
         "invalid Zip archive: a.txt is larger than its declared size"},
        {"damaged deflate",
         make_zip({{.name = "a.txt", .data = "x", .method = 8, .compressed = "\xff\xff\xff\xff"}}),
         std::string_view(zip::inflate_library()) == "zlib"
             ? "invalid Zip archive: deflate stream is damaged (invalid block type)"
             : "invalid Zip archive: deflate stream is damaged (invalid block)"},
        {"deflate referring to bytes before its start",
         make_zip({{.name = "a.txt",
                    .data = repeat("abcdefgh", 64),
                    .method = 8,
                    .compressed = zlib_deflate(repeat("abcdefgh", 64), 6, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH,
                                               "abcdefgh")}}),
         "invalid Zip archive: deflate stream is damaged (invalid distance too far back)"},
        {"bad CRC of a deflated entry",
         make_zip({{.name = "a.txt", .data = repeat("abc", 100000), .method = 8, .crc = 0x12345678}}),
         "invalid Zip archive: CRC-32 mismatch for a.txt"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(at("x.zip"), c.bytes);
        EXPECT_EQ(extract_zip(at("x.zip"), at("o")), c.text);
    }
    EXPECT_THAT(extract_zip(at("missing.zip"), at("o")).value_or(""), testing::EndsWith("(os error 2)"));
}

// Each entry must own its stretch of the archive before the central
// directory: a directory naming one local entry many times would otherwise
// make a small archive write far more than it holds.
TEST_F(ZipTest, EntriesThatShareOrLeaveTheirSpaceAreRefused) {
    const std::string zeros(1 << 20, '\0');
    std::string one = make_zip({{.name = "big.bin", .data = zeros, .method = 8}});
    // 200 directory records, all pointing at the one local entry.
    std::string many = one.substr(0, nth_record(one, kCentralRecord, 0));
    const std::string record = one.substr(many.size(), one.size() - 22 - many.size());  // the central record
    for (int i = 0; i < 200; ++i) many += record;
    std::string end = one.substr(one.size() - 22);
    set16(end, 8, 200);
    set16(end, 10, 200);
    set32(end, 12, static_cast<std::uint32_t>(record.size() * 200));
    many += end;

    const std::string text = repeat("text to deflate ", 400);
    const std::string two = make_zip(
        {{.name = "a.txt", .data = text, .method = 8}, {.name = "b.txt", .data = text, .method = 8}});
    const std::size_t second_local = nth_record(two, kLocalRecord, 1);
    const std::size_t first_central = nth_record(two, kCentralRecord, 0);
    const std::size_t second_central = nth_record(two, kCentralRecord, 1);
    const auto compressed = static_cast<std::uint32_t>(second_local - 30 - 5);
    const auto patched = [&](auto&& change) {
        std::string zip = two;
        change(zip);
        return zip;
    };
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"200 records of one local entry", many,
         "invalid Zip archive: the entries big.bin and big.bin overlap"},
        {"data running into the next entry",
         patched([&](std::string& z) { set32(z, first_central + 20, compressed + 10); }),
         "invalid Zip archive: the entries a.txt and b.txt overlap"},
        {"data running into the central directory",
         patched([&](std::string& z) { set32(z, second_central + 20, compressed + 10); }),
         "invalid Zip archive: the data of b.txt does not lie before the central directory"},
        {"a local entry inside the central directory", patched([&](std::string& z) {
             set32(z, second_central + 42, static_cast<std::uint32_t>(first_central));
         }),
         "invalid Zip archive: the data of b.txt does not lie before the central directory"},
        // Only the local header tells how long its extra field is, so this
        // one is found when the entry is read.
        {"a local extra field pushing the data into the next entry",
         patched([&](std::string& z) { set16(z, 28, 12); }),
         "invalid Zip archive: the data of a.txt runs into the next entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(at("x.zip"), c.bytes);
        for (const unsigned threads : {1u, 4u}) {
            EXPECT_EQ(extract_zip(at("x.zip"), at("o"), {.threads = threads}), c.text);
            EXPECT_EQ(tree(native(at("o"))), (std::map<std::string, std::string>{}));
            fs::remove_all(native(at("o")));
        }
    }
    // The unpatched archives are fine.
    put(at("x.zip"), two);
    EXPECT_EQ(extract_zip(at("x.zip"), at("o")), std::nullopt);
    put(at("x.zip"), one);
    EXPECT_EQ(extract_zip(at("x.zip"), at("o")), std::nullopt);
}

TEST_F(ZipTest, UnsupportedEntryCreatesNoFile) {
    put(at("x.zip"),
        make_zip({{.name = "ok.txt", .data = "ok"}, {.name = "enc.txt", .data = "s", .flags = 0x1}}));
    EXPECT_EQ(extract_zip(at("x.zip"), at("o"), {.threads = 1}),
              "unsupported Zip archive: encrypted entry enc.txt");
    EXPECT_EQ(read_native(native(at("o\\ok.txt"))), "ok");
    EXPECT_FALSE(fs::exists(native(at("o\\enc.txt"))));
}

// The refused entry is written under a temporary name that is removed, so
// neither a new file nor a damaged copy over an older one is left; what the
// entries before it wrote stays.
TEST_F(ZipTest, RefusedEntryLeavesNoFileAndEarlierEntriesStay) {
    const std::string data = letters(600'000, 3);
    const std::string deflated = fixtures::raw_deflate(data);
    const auto archive = [&](ZipItem bad) {
        bad.name = "sub/bad.bin";
        return make_zip({{.name = "first.txt", .data = "1"}, bad});
    };
    const auto patched = [&](std::size_t at_in_bad, std::string_view bytes) {
        std::string zip = archive({.data = data});
        zip.replace(nth_record(zip, kLocalRecord, 1) + at_in_bad, bytes.size(), bytes);
        return zip;
    };
    const struct {
        const char* what;
        std::string bytes;
        std::string text;  // the start of the failure's text
    } cases[] = {
        {"bad local signature", patched(0, "PK\x09\x09"),
         "invalid Zip archive: bad local header signature for sub/bad.bin"},
        {"local name differs", patched(30, "SUB"),
         "invalid Zip archive: local header name of sub/bad.bin differs from the central directory"},
        {"wrong CRC after all its bytes", archive({.data = data, .crc = 1}),
         "invalid Zip archive: CRC-32 mismatch for sub/bad.bin"},
        {"deflate stream cut short",
         archive({.data = data, .method = 8, .compressed = deflated.substr(0, deflated.size() / 2)}),
         "invalid Zip archive: the compressed data of sub/bad.bin ends early"},
        {"more data than declared",
         archive({.data = data.substr(0, 400'000), .method = 8, .compressed = deflated}),
         "invalid Zip archive: sub/bad.bin is larger than its declared size"},
        {"damaged bzip2", archive({.data = data, .method = 12, .compressed = "BZh9" + data}),
         "invalid Zip archive: bzip2 stream is damaged"},
        {"damaged zstd",
         archive({.data = data, .method = 93, .compressed = std::string("\x28\xb5\x2f\xfd") + data}),
         "invalid Zip archive: zstd stream is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(at("x.zip"), c.bytes);
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(threads);
            // Into an empty folder, and over an earlier copy of the entry.
            EXPECT_THAT(extract_zip(at("x.zip"), at("new"), {.threads = threads}).value_or(""),
                        testing::StartsWith(c.text));
            EXPECT_EQ(tree(native(at("new"))),
                      (std::map<std::string, std::string>{{"first.txt", "1 bytes, crc 2212294583"},
                                                          {"sub", "dir"}}));
            put(at("old\\sub\\bad.bin"), "old");
            EXPECT_THAT(extract_zip(at("x.zip"), at("old"), {.threads = threads}).value_or(""),
                        testing::StartsWith(c.text));
            EXPECT_EQ(read_native(native(at("old\\sub\\bad.bin"))), "old");
            EXPECT_EQ(tree(native(at("old"))).size(), 3u);
            fs::remove_all(native(at("new")));
            fs::remove_all(native(at("old")));
        }
    }
}

// Whatever the number of writer threads, an archive extracts to exactly
// what one thread makes of it: entries take effect in directory order, the
// first failure stops everything after it, and a name written as a file is
// never made a folder (or the reverse) by a later entry racing ahead. The
// first entry is large so that later ones are ready well before it is.
// Entries of 8 MiB and more are written by a second thread while they are
// decoded: they come out whole, and a refused one leaves neither a file nor
// a damaged copy over an older one, with every writer count.
TEST_F(ZipTest, LargeEntriesWrittenWhileDecodingComeOutWholeOrNotAtAll) {
    const std::string exact = letters(8u << 20, 21);
    const std::string odd = mixed_content((8u << 20) + 3 * 512 * 1024 + 12'345, 22);
    const std::string deflated = fixtures::raw_deflate(odd, 1);
    put(at("good.zip"), make_zip({{.name = "exact.bin", .data = exact},
                                  {.name = "d/odd.bin", .data = odd, .method = 8, .compressed = deflated},
                                  {.name = "after.txt", .data = "after"}}));
    const std::map<std::string, std::string> want = {
        {"exact.bin",
         std::to_string(exact.size()) + " bytes, crc " + std::to_string(fixtures::crc32_of(exact))},
        {"d", "dir"},
        {"d/odd.bin", std::to_string(odd.size()) + " bytes, crc " + std::to_string(fixtures::crc32_of(odd))},
        {"after.txt", "5 bytes, crc " + std::to_string(fixtures::crc32_of("after"))}};
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
    } refused[] = {
        {"wrong CRC",
         make_zip({{.name = "d/odd.bin", .data = odd, .method = 8, .compressed = deflated, .crc = 7}}),
         "invalid Zip archive: CRC-32 mismatch for d/odd.bin"},
        {"cut short",
         make_zip({{.name = "d/odd.bin",
                    .data = odd,
                    .method = 8,
                    .compressed = deflated.substr(0, deflated.size() * 3 / 4)}}),
         "invalid Zip archive: the compressed data of d/odd.bin ends early"},
    };
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(extract_zip(at("good.zip"), at("out"), {.threads = threads}), std::nullopt);
        EXPECT_EQ(tree(native(at("out"))), want);
        EXPECT_TRUE(read_native(native(at("out\\d\\odd.bin"))) == odd);
        fs::remove_all(native(at("out")));
        for (const auto& c : refused) {
            SCOPED_TRACE(c.what);
            put(at("bad.zip"), c.bytes);
            put(at("old\\d\\odd.bin"), "old");
            EXPECT_EQ(extract_zip(at("bad.zip"), at("old"), {.threads = threads}), c.text);
            EXPECT_EQ(tree(native(at("old"))),
                      (std::map<std::string, std::string>{
                          {"d", "dir"},
                          {"d/odd.bin", "3 bytes, crc " + std::to_string(fixtures::crc32_of("old"))}}));
            fs::remove_all(native(at("old")));
        }
    }
}

#ifndef _WIN32
// A write that fails while a large entry is written beside its decoding (the
// file size limit here, a full disk in the field) stops the extraction with
// the system's text and leaves no file behind.
TEST_F(ZipTest, WriteFailureOfALargeEntryStopsWithTheSystemText) {
    const std::string data = letters(12u << 20, 4);
    put(at("big.zip"), make_zip({{.name = "big.bin", .data = data, .method = 8}}));
    struct Limit {
        rlimit old{};
        sighandler_t old_handler{};
        Limit() {
            getrlimit(RLIMIT_FSIZE, &old);
            old_handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit low = old;
            low.rlim_cur = 3u << 20;
            setrlimit(RLIMIT_FSIZE, &low);
        }
        ~Limit() {
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, old_handler);
        }
    };
    std::optional<std::string> result;
    {
        const Limit limit;
        result = extract_zip(at("big.zip"), at("out"), {.threads = 1});
    }
    EXPECT_THAT(result.value_or(""), testing::EndsWith("(os error 27)"));
    EXPECT_EQ(tree(native(at("out"))), (std::map<std::string, std::string>{}));
}
#endif

TEST_F(ZipTest, SeveralThreadsGiveTheSingleThreadResult) {
    const std::string slow = letters(512 << 10, 5);
    const std::uint32_t wrong_crc = fixtures::crc32_of(slow) ^ 1;
    std::vector<ZipItem> amid;
    for (int i = 0; i < 30; ++i) amid.push_back({.name = "a" + std::to_string(i), .data = "ok", .method = 8});
    amid.push_back({.name = "bad.bin", .data = slow, .method = 8, .crc = wrong_crc});
    for (int i = 0; i < 30; ++i) amid.push_back({.name = "z/" + std::to_string(i), .data = "late"});
    const struct {
        const char* what;
        std::vector<ZipItem> items;
    } cases[] = {
        {"a lying first entry, then another",
         {{.name = "big.bin", .data = slow, .method = 8, .crc = wrong_crc},
          {.name = "next.txt", .data = "next"}}},
        {"a file, then a file below its name",
         {{.name = "escape", .data = slow, .method = 8}, {.name = "escape/zc.txt", .data = "zc"}}},
        {"a file, then a folder of its name",
         {{.name = "escape", .data = slow, .method = 8}, {.name = "escape\\", .data = ""}}},
        {"a file below a name, then a file of that name",
         {{.name = "escape/zc.txt", .data = slow, .method = 8}, {.name = "escape", .data = "file"}}},
        {"a failure amid many entries", amid},
        {"one name twice",
         {{.name = "same.txt", .data = slow, .method = 8}, {.name = "same.txt", .data = "second"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(at("r.zip"), make_zip(c.items));
        const auto single = extract_zip(at("r.zip"), at("one"), {.threads = 1});
        const auto single_tree = tree(native(at("one")));
        for (const unsigned threads : {2u, 4u, 8u}) {
            for (int run = 0; run < 5; ++run) {
                SCOPED_TRACE(testing::Message() << threads << " threads, run " << run);
                EXPECT_EQ(extract_zip(at("r.zip"), at("many"), {.threads = threads}), single);
                EXPECT_EQ(tree(native(at("many"))), single_tree);
                fs::remove_all(native(at("many")));
            }
        }
        fs::remove_all(native(at("one")));
    }

    // What one thread makes of them: nothing after the failing entry, and
    // the first of two conflicting names keeps its kind.
    const auto result_of = [&](const std::vector<ZipItem>& items) {
        put(at("r.zip"), make_zip(items));
        fs::remove_all(native(at("one")));
        auto text = extract_zip(at("r.zip"), at("one"), {.threads = 1});
        return std::pair(std::move(text), tree(native(at("one"))));
    };
    EXPECT_EQ(result_of(cases[0].items),
              std::pair(std::optional<std::string>("invalid Zip archive: CRC-32 mismatch for big.bin"),
                        std::map<std::string, std::string>{}));
    const auto [text, files] = result_of(cases[1].items);
    EXPECT_NE(text, std::nullopt);
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"escape", tree(native(at("one"))).at("escape")}}));
    EXPECT_TRUE(fs::is_regular_file(native(at("one\\escape"))));
    const auto amid_result = result_of(amid);
    EXPECT_EQ(amid_result.first, "invalid Zip archive: CRC-32 mismatch for bad.bin");
    EXPECT_EQ(amid_result.second.size(), 30u);
    EXPECT_EQ(result_of(cases[5].items).second,
              (std::map<std::string, std::string>{{"same.txt", "6 bytes, crc 3055489385"}}));
}

// A file entry whose name resolves to the target itself or to a folder
// fails as writing a file over a folder does, writes nothing outside the
// target, and stops the extraction.
TEST_F(ZipTest, FileEntryNamingAFolderStopsTheExtraction) {
    const struct {
        const char* name;
        std::map<std::string, std::string> tree;
    } cases[] = {
        {"", {{"first.txt", "1 bytes, crc 2212294583"}}},
        {".", {{"first.txt", "1 bytes, crc 2212294583"}}},
        {"./.", {{"first.txt", "1 bytes, crc 2212294583"}}},
        {"sub/x/..", {{"first.txt", "1 bytes, crc 2212294583"}, {"sub", "dir"}, {"sub/x", "dir"}}},
    };
    fs::create_directories(native(at("t\\d")));
    for (const auto& c : cases) {
        put(at("d.zip"), make_zip({{.name = "first.txt", .data = "1"},
                                   {.name = c.name, .data = "x"},
                                   {.name = "after.txt", .data = "2"}}));
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(testing::Message() << "\"" << c.name << "\", " << threads << " threads");
            EXPECT_NE(extract_zip(at("d.zip"), at("t\\d"), {.threads = threads}), std::nullopt);
            EXPECT_EQ(tree(native(at("t\\d"))), c.tree);
            fs::remove_all(native(at("t\\d")));
            fs::create_directories(native(at("t\\d")));
            EXPECT_EQ(tree(native(at("t"))), (std::map<std::string, std::string>{{"d", "dir"}}));
        }
    }
}

TEST_F(ZipTest, HostileNamesStopTheExtractionWithTheUnsafePathText) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"../x.txt", false},
        {"..\\x.txt", false},
        {"/x.txt", false},
        {"\\x.txt", false},
        {"C:x.txt", false},
        {"C:\\x.txt", false},
        {"C:/x.txt", false},
        {"\\\\server\\share\\x.txt", false},
        {"//server/share/x.txt", false},
        {"\\\\?\\C:\\x.txt", false},
        {"a\\..\\..\\x.txt", false},
        {"a/../../x.txt", false},
        {std::string("a\0b.txt", 7), false},
        // Names Windows would turn into another file.
        {"con.txt", false},
        {"sub/AUX", false},
        {"Nul .log", false},
        {"lpt1", false},
        {"com\u00b9.txt", false},
        {"x.txt.", false},
        {"x.txt ", false},
        {"dir./x.txt", false},
        {"a.txt:stream", false},
        // Characters Windows refuses in names: judged alike on every build,
        // so Linux writes none of them either.
        {"sub/a*b.txt", false},
        {"a?b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"a\"b", false},
        {"a\001b", false},
        {"dir\x1f/b", false},
        {"a\tb", false},
        // Names Windows would shorten into another folder's.
        {"a /b", false},
        {"a./b", false},
        // Accepted.
        {"a\\..\\x.txt", true},
        {"./a/x.txt", true},
        {"a/./b/../x.txt", true},
        {"console.txt", true},
        {"com10.txt", true},
        {"..a.txt", true},
        {"a..b.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_safe_entry_name(c.name), c.safe);
        // Every name is judged before the first entry is written: an unsafe
        // name anywhere writes nothing, the entries before it included.
        put(at("h.zip"), make_zip({{.name = "first.txt", .data = "1"},
                                   {.name = "sub/", .data = ""},
                                   {.name = c.name, .data = "evil", .flags = 0x800}}));
        const auto result = extract_zip(at("h.zip"), at("t\\out"), {.threads = 1});
        if (c.safe) {
            EXPECT_EQ(result, std::nullopt);
        } else {
            EXPECT_EQ(result, "Unsafe path in archive " + at("h.zip") + ": " + c.name);
            EXPECT_FALSE(fs::exists(native(at("t"))));
            EXPECT_FALSE(fs::exists(native(at("x.txt"))));
        }
        fs::remove_all(native(at("t")));
    }
}

TEST_F(ZipTest, PlainFileNames) {
    for (std::string_view ok : {"cli-1.2.0.zip", "a b.zip", "..zip"})
        EXPECT_TRUE(is_plain_file_name(ok)) << ok;
    for (std::string_view bad :
         {"", ".", "..", "a/b.zip", "a\\b.zip", "C:a.zip", "../a.zip", "con.zip", "a.zip."})
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

TEST_F(ZipTest, ExtractionKeepsFilesTheArchiveLacksAndMakesFolders) {
    put(at("t\\keep.txt"), "kept");
    put(at("t\\over.txt"), "old content that is longer");
    put(at("x.zip"), make_zip({{.name = "dir\\", .data = ""},
                               {.name = "other/", .data = ""},
                               {.name = "over.txt", .data = "new"},
                               {.name = "deep\\er/file.txt", .data = "deep", .method = 8}}));
    ASSERT_EQ(extract_zip(at("x.zip"), at("t")), std::nullopt);
    EXPECT_EQ(read_native(native(at("t\\keep.txt"))), "kept");
    EXPECT_EQ(read_native(native(at("t\\over.txt"))), "new");
    EXPECT_TRUE(fs::is_directory(native(at("t\\dir"))));
    EXPECT_TRUE(fs::is_directory(native(at("t\\other"))));
    EXPECT_EQ(read_native(native(at("t\\deep\\er\\file.txt"))), "deep");
}

// The link is made here on Linux; Wine cannot make one from a Windows
// program (CreateSymbolicLinkW creates nothing), so there it is made from the
// Linux side before each run (tests/windows/make-links.sh).
TEST_F(ZipTest, LinkInTheTargetIsReplacedNotWrittenThrough) {
#ifdef _WIN32
    const std::string links = host::env::get_text("TOVRANE_TEST_LINKS").value_or("");
    ASSERT_FALSE(links.empty());
    const std::string target = links + "\\zip-target";
    const std::string outside = links + "\\zip-outside.txt";
    // Wine shows a link to a file as the file: it is known by what it reads.
    ASSERT_EQ(read_native(native(target + "\\f.txt")), "precious")
        << "the link is made anew before each run of the tests";
#else
    const std::string target = at("t");
    const std::string outside = at("outside.txt");
    put(outside, "precious");
    fs::create_directories(native(target));
    fs::create_symlink(native(outside), native(target + "\\f.txt"));
#endif
    put(at("x.zip"), make_zip({{.name = "f.txt", .data = "from archive"}}));
    ASSERT_EQ(extract_zip(at("x.zip"), target), std::nullopt);
    EXPECT_EQ(read_native(native(outside)), "precious");
    EXPECT_FALSE(fs::is_symlink(native(target + "\\f.txt")));
    EXPECT_EQ(read_native(native(target + "\\f.txt")), "from archive");
}

// A link below the target, where an entry's first folder goes or one level
// deeper, leads out of it: the entry that would pass through it stops the
// extraction with a text that names the link, and nothing is written or made
// where the link leads, by a file or a folder entry, with one thread or
// several. The same archive extracts into a folder without links.
TEST_F(ZipTest, LinksBelowTheTargetStopTheExtractionAndNothingGoesWhereTheyLead) {
#ifdef _WIN32
    // Made from the Linux side (tests/windows/make-links.sh): Wine cannot
    // make a link.
    const std::string links = host::env::get_text("TOVRANE_TEST_LINKS").value_or("");
    ASSERT_FALSE(links.empty());
    const std::string away = links + "\\zip-away";
    const std::string top = links + "\\zip-link-top";
    const std::string deep = links + "\\zip-link-deep";
    ASSERT_EQ(read_native(native(away + "\\keep.txt")), "precious")
        << "the links are made anew before each run of the tests";
#else
    const std::string away = at("away");
    const std::string top = at("top");
    const std::string deep = at("deep");
    put(away + "\\keep.txt", "precious");
    fs::create_directories(native(top));
    fs::create_directories(native(deep + "\\data"));
    fs::create_directory_symlink(native(away), native(top + "\\data"));
    fs::create_directory_symlink(native(away), native(deep + "\\data\\sub"));
#endif
    const std::map<std::string, std::string> away_before = tree(native(away));
    const struct {
        std::string target;
        std::string link;
    } targets[] = {{top, top + "\\data"}, {deep, deep + "\\data\\sub"}};
    const struct {
        std::vector<ZipItem> items;
        std::string refused;  // the entry the extraction stops at
        std::string made;     // what the archive makes in a folder without links
    } archives[] = {
        {{{.name = "ok.txt", .data = "fine"}, {.name = "data/sub/x.txt", .data = "evil", .method = 8}},
         "data/sub/x.txt",
         "honest\\data\\sub\\x.txt"},
        {{{.name = "data\\sub\\new\\"}, {.name = "data/sub/new/y.txt", .data = "evil"}},
         "data\\sub\\new\\",
         "honest\\data\\sub\\new\\y.txt"},
    };
    for (const auto& t : targets) {
        for (const auto& a : archives) {
            for (const unsigned threads : {1u, 4u}) {
                SCOPED_TRACE(testing::Message()
                             << t.link << ", " << a.refused << ", " << threads << " threads");
                put(at("l.zip"), make_zip(a.items));
                EXPECT_EQ(extract_zip(at("l.zip"), t.target, {.threads = threads}),
                          "Refusing to extract " + a.refused + ": " + t.link + " is a link or reparse point");
                EXPECT_EQ(tree(native(away)), away_before);
                fs::remove_all(native(at("honest")));
                fs::create_directories(native(at("honest")));
                EXPECT_EQ(extract_zip(at("l.zip"), at("honest"), {.threads = threads}), std::nullopt);
                EXPECT_EQ(read_native(native(at(a.made))), "evil");
            }
        }
    }
}

TEST_F(ZipTest, ManyEntriesOnSeveralThreadsAndTheLastOfTwoEqualNamesWins) {
    std::vector<ZipItem> items;
    for (int i = 0; i < 300; ++i)
        items.push_back(
            {.name = std::string("f") + std::to_string(i % 50) + "/n" + std::to_string(i) + ".bin",
             .data = repeat(std::to_string(i), 500 + i),
             .method = static_cast<std::uint16_t>(i % 2 ? 8 : 0)});
    items.push_back({.name = "same.txt", .data = repeat("first", 100000), .method = 8});
    items.push_back({.name = "SAME.txt", .data = "second"});
    put(at("m.zip"), make_zip(items));
    ASSERT_EQ(extract_zip(at("m.zip"), at("m"), {.threads = 4}), std::nullopt);
    for (int i = 0; i < 300; i += 37)
        EXPECT_EQ(
            read_native(native(at("m\\f") + std::to_string(i % 50) + "\\n" + std::to_string(i) + ".bin")),
            repeat(std::to_string(i), 500 + i));
    EXPECT_EQ(read_native(native(at("m\\same.txt"))), "second");
}

TEST_F(ZipTest, FirstFailureInEntryOrderIsReportedWithSeveralThreads) {
    std::vector<ZipItem> items;
    for (int i = 0; i < 40; ++i)
        items.push_back({.name = "ok" + std::to_string(i), .data = "fine", .method = 8});
    items.push_back({.name = "bad1", .data = "x", .crc = 1});
    items.push_back({.name = "bad2", .data = "y", .crc = 2});
    put(at("f.zip"), make_zip(items));
    EXPECT_EQ(extract_zip(at("f.zip"), at("f"), {.threads = 4}),
              "invalid Zip archive: CRC-32 mismatch for bad1");
}

}  // namespace
}  // namespace updater

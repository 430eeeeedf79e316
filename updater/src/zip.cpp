/*
 * Reads Zip archives from a file or from memory and streams single entries to a caller's sink.
 * Building an Archive finds the end record, reads the central directory into entries and gives
 * each its own stretch of the file; nothing is decompressed at that point. Archive::read then
 * holds the local header against the directory, picks a decoder by method number and passes the
 * output through a size check and a running CRC-32 on its way to the sink. Broken archives and
 * unsupported features both surface as an Error, told apart by its kind.
 */
#include "updater/zip.hpp"

#include <bzlib.h>
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>
#if TOVRANE_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "host/fs.hpp"
#include "host/text.hpp"

namespace updater::zip {
namespace {

// Signatures as u32 reads them, lowest byte first: in the file each one starts with the letters
// PK.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
// Sizes of the fixed part of each record. Names, extra fields and comments come on top and are
// counted separately.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The comment length is a 16-bit field, which limits how far from the end of the file the end
// record can begin.
constexpr std::size_t kMaxCommentSize = 0xFFFF;
// Shared by input reads, decoder output and directory slices, so it bounds the working memory of
// each.
constexpr std::size_t kChunk = 256 * 1024;

// For archives that break the format; unsupported() is for those that use a feature this reader
// does not take.
[[noreturn]] void invalid(const std::string& detail) {
    throw Error(Error::Kind::Invalid, detail);
}
[[noreturn]] void unsupported(const std::string& detail) {
    throw Error(Error::Kind::Unsupported, detail);
}

// Built from single bytes, so it works at any alignment and on any byte order. The caller must
// have made sure that the bytes are there; the same goes for u32 and u64.
std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p) {
    // Each byte is widened before its shift, since p[3] << 24 in a plain int could run into the
    // sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) {
    return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// Exactly `size` bytes at `offset`, or the archive is cut short.
std::string read_exact(const Source& src, std::uint64_t offset, std::size_t size, const char* what) {
    std::string out(size, '\0');
    // Compares by subtraction because offset + size could wrap for offsets taken from the archive.
    // A read that comes back short, say from a file that shrank, is refused too.
    if (offset > src.size() || size > src.size() - offset || src.read_at(offset, out.data(), size) != size)
        invalid(fmt::format("{} lies beyond the end of the file", what));
    return out;
}

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Only views the caller's bytes, so they must outlive this source and any Archive that owns it.
class MemorySource : public Source {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) const override {
        if (offset >= bytes_.size())
            return 0;
        // A read across the end is cut short: with 10 bytes held, offset 8 and size 4 give 2
        // bytes.
        const std::size_t n = std::min<std::uint64_t>(size, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return n;
    }

  private:
    std::string_view bytes_;
};

// Owns the open file. The size is taken once, and the range checks of the reader keep using that
// figure for as long as the source lives.
class FileSource : public Source {
  public:
    explicit FileSource(host::fs::File file) : file_(std::move(file)), size_(file_.size()) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) const override {
        return file_.read_at(offset, buffer, size);
    }

  private:
    // Must stay declared before size_: members are initialised in this order, and size_ is read
    // from file_ after the move.
    host::fs::File file_;
    std::uint64_t size_;
};

// What the end record, or the Zip64 record in its place, says about the central directory. Sizes
// and offsets are in bytes from the start of the source.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;  // where the record after the directory starts
};

// Searches backwards for the end record, lets a Zip64 record replace its figures, and returns only
// a directory that lies before its end record and has room for the entries it claims.
Directory find_directory(const Source& src) {
    const std::uint64_t file_size = src.size();
    if (file_size < kEndSize)
        invalid("could not find central directory end");
    // At most 22 + 65535 = 65557 bytes; a smaller file is read whole.
    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxCommentSize));
    const std::uint64_t tail_start = file_size - tail_size;
    const std::string tail = read_exact(src, tail_start, tail_size, "the central directory end");
    const unsigned char* t = bytes(tail);

    // The last signature whose comment length fits the rest of the file.
    std::optional<std::size_t> at;
    // The condition tests i and then lowers it, so the search starts at tail_size - 22 and still
    // tries 0, without the unsigned index wrapping inside the loop. A tail of 100 bytes is
    // searched from 78 down to 0.
    for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
        // The signature can turn up by chance inside a comment, so the length behind it must fit
        // as well. Bytes after the comment are tolerated, as the test is for at most the tail's
        // size.
        if (u32(t + i) == kEndSig && i + kEndSize + u16(t + i + 20) <= tail_size) {
            at = i;
            break;
        }
    }
    if (!at)
        invalid("could not find central directory end");
    const unsigned char* e = t + *at;
    const std::uint64_t end_pos = tail_start + *at;

    Directory dir;
    const std::uint16_t disk = u16(e + 4);
    const std::uint16_t dir_disk = u16(e + 6);
    // Provisional figures: a Zip64 record found below replaces all four.
    dir.entries = u16(e + 10);
    dir.size = u32(e + 12);
    dir.offset = u32(e + 16);
    dir.end = end_pos;

    bool zip64 = false;
    // The Zip64 locator has its place directly before the end record. Without its signature there,
    // the archive is taken as a plain one.
    if (end_pos >= kZip64LocatorSize) {
        const std::string loc =
            read_exact(src, end_pos - kZip64LocatorSize, kZip64LocatorSize, "the Zip64 locator");
        const unsigned char* l = bytes(loc);
        // The locator alone decides; whether the older fields are saturated does not matter.
        if (u32(l) == kZip64LocatorSig) {
            zip64 = true;
            if (u32(l + 4) != 0 || u32(l + 16) > 1)
                unsupported("archives split over several disks");
            const std::uint64_t rec_pos = u64(l + 8);
            // The first test keeps the subtraction in the second from wrapping. Together they
            // demand that the 56 fixed bytes of the record fit between its position and the
            // locator.
            if (rec_pos > end_pos - kZip64LocatorSize ||
                end_pos - kZip64LocatorSize - rec_pos < kZip64EndSize)
                invalid("the Zip64 end record lies outside the archive");
            const std::string rec = read_exact(src, rec_pos, kZip64EndSize, "the Zip64 end record");
            const unsigned char* r = bytes(rec);
            if (u32(r) != kZip64EndSig)
                invalid("the Zip64 locator does not point at a Zip64 end record");
            if (u32(r + 16) != 0 || u32(r + 20) != 0)
                unsupported("archives split over several disks");
            dir.entries = u64(r + 32);
            dir.size = u64(r + 40);
            dir.offset = u64(r + 48);
            // In a Zip64 archive this record follows the directory, so the directory has to end
            // here and not just before the older end record.
            dir.end = rec_pos;
        }
    }
    // A Zip64 archive had its disk numbers checked above, and its older fields may be saturated,
    // so they count only for a plain archive.
    if (!zip64 && (disk != 0 || dir_disk != 0))
        unsupported("archives split over several disks");
    // The offset is tested first so that dir.end - dir.offset cannot wrap. A gap between the
    // directory and its end record is accepted.
    if (dir.offset > dir.end || dir.size > dir.end - dir.offset)
        invalid("the central directory lies outside the archive");
    // Each record takes at least 46 bytes; a count beyond that is a lie.
    if (dir.entries > dir.size / kCentralSize)
        invalid("the central directory is shorter than its entry count");
    return dir;
}

std::vector<Entry> read_directory(const Source& src, const Directory& dir) {
    std::vector<Entry> entries;
    // find_directory has capped the count at one entry per 46 directory bytes, so a false count
    // cannot ask for memory out of proportion to the archive.
    entries.reserve(static_cast<std::size_t>(dir.entries));
    std::uint64_t pos = dir.offset;
    const std::uint64_t end = dir.offset + dir.size;
    // The directory is read in slices so that its size costs no memory of
    // its own beyond the entries.
    std::string buf;
    std::uint64_t buf_pos = 0;
    // Gives n directory bytes starting at `at`, loading a new slice when the current one does not
    // hold them all. The pointer leads into buf and is good only until the next call, so the
    // header fields must all be read before the name and extra field are asked for.
    auto view = [&](std::uint64_t at, std::size_t n) -> const unsigned char* {
        if (at < dir.offset || at > end || n > end - at)
            invalid("the central directory is cut short");
        if (at < buf_pos || at + n > buf_pos + buf.size()) {
            // Reads ahead by a whole chunk but never past the directory. The new slice starts at
            // `at`, so a part that straddled the old slice comes out in one piece.
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - at, std::max(n, kChunk)));
            buf = read_exact(src, at, want, "the central directory");
            buf_pos = at;
        }
        return bytes(buf) + (at - buf_pos);
    };

    for (std::uint64_t i = 0; i < dir.entries; ++i) {
        const unsigned char* h = view(pos, kCentralSize);
        if (u32(h) != kCentralSig)
            invalid("bad central directory entry signature");
        Entry e;
        e.flags = u16(h + 8);
        e.method = u16(h + 10);
        e.crc32 = u32(h + 16);
        e.compressed_size = u32(h + 20);
        e.size = u32(h + 24);
        const std::uint16_t name_len = u16(h + 28);
        const std::uint16_t extra_len = u16(h + 30);
        const std::uint16_t comment_len = u16(h + 32);
        // Wider than its 16-bit field, because the Zip64 value that may replace it has 32 bits.
        std::uint32_t disk = u16(h + 34);
        e.local_header_offset = u32(h + 42);
        // The comment is not used, but its length is needed to find the next record.
        const std::size_t var_len = std::size_t{name_len} + extra_len + comment_len;
        const unsigned char* v = view(pos + kCentralSize, var_len);
        // The stored bytes are kept beside the decoded name, since read compares them with the
        // local header.
        e.raw_name.assign(reinterpret_cast<const char*>(v), name_len);

        // Zip64 extended information: only the fields whose 32-bit (or
        // 16-bit) value is saturated are present, in this order.
        const bool need_size = e.size == 0xFFFFFFFF;
        const bool need_csize = e.compressed_size == 0xFFFFFFFF;
        const bool need_offset = e.local_header_offset == 0xFFFFFFFF;
        const bool need_disk = disk == 0xFFFF;
        if (need_size || need_csize || need_offset || need_disk) {
            bool found = false;
            const unsigned char* x = v + name_len;
            std::size_t left = extra_len;
            // The extra field is a run of blocks, each with a 2-byte id, a 2-byte length and that
            // many bytes. A block claiming more than is left ends the walk; if the Zip64 block was
            // not found by then, the entry is refused below.
            while (left >= 4) {
                const std::uint16_t id = u16(x);
                const std::uint16_t len = u16(x + 2);
                if (len > left - 4)
                    break;
                if (id == 0x0001) {
                    const unsigned char* f = x + 4;
                    std::size_t flen = len;
                    // Takes the next 8 bytes and moves on, because the place of a value depends on
                    // which ones precede it. With only the size and the offset saturated, the size
                    // is at byte 0 of the block and the offset at byte 8.
                    auto take64 = [&](std::uint64_t& out) {
                        if (flen < 8)
                            invalid(fmt::format("the Zip64 field of {} is too short",
                                                host::text::lossy_utf8(e.raw_name)));
                        out = u64(f);
                        f += 8;
                        flen -= 8;
                    };
                    if (need_size)
                        take64(e.size);
                    if (need_csize)
                        take64(e.compressed_size);
                    if (need_offset)
                        take64(e.local_header_offset);
                    if (need_disk) {
                        if (flen < 4)
                            invalid(fmt::format("the Zip64 field of {} is too short",
                                                host::text::lossy_utf8(e.raw_name)));
                        disk = u32(f);
                    }
                    found = true;
                    break;
                }
                x += 4 + len;
                left -= 4 + len;
            }
            // A saturated field without this block leaves the real value unknown, so the entry
            // cannot be used.
            if (!found)
                invalid(fmt::format("{} lacks its Zip64 field", host::text::lossy_utf8(e.raw_name)));
        }
        if (disk != 0)
            unsupported("archives split over several disks");

        // Bit 11 of the flags declares the name to be UTF-8; without it the name is read as code
        // page 437.
        if (e.flags & 0x800) {
            if (!host::text::is_valid_utf8(e.raw_name))
                invalid(fmt::format("the name {} is not valid UTF-8", host::text::lossy_utf8(e.raw_name)));
            e.name = e.raw_name;
        } else {
            e.name = decode_cp437(e.raw_name);
        }
        entries.push_back(std::move(e));
        pos += kCentralSize + var_len;
    }
    return entries;
}

// Gives each entry its stretch of the archive, from its local header to the
// next one by offset (or to the central directory), and refuses the archive
// when an entry cannot fit there even with an empty local extra field.
void assign_space(std::vector<Entry>& entries, std::uint64_t directory_offset) {
    // Indices are sorted instead of the entries, which keep the order of the directory.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].local_header_offset < entries[b].local_header_offset;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
        Entry& e = entries[order[k]];
        // The directory does not tell the length of the local extra field, so it is left out here,
        // and read tests the real length against space_end.
        const std::uint64_t least = kLocalSize + e.raw_name.size();
        // Each test makes the subtraction in the next one safe from wrapping, and together they
        // also bound least + e.compressed_size.
        if (e.local_header_offset > directory_offset || least > directory_offset - e.local_header_offset ||
            e.compressed_size > directory_offset - e.local_header_offset - least)
            invalid(fmt::format("the data of {} does not lie before the central directory",
                                host::text::lossy_utf8(e.name)));
        e.space_end = directory_offset;
        if (k + 1 < order.size()) {
            const Entry& next = entries[order[k + 1]];
            // Sorting rules out a negative difference. Two entries that share an offset are 0
            // apart and therefore refused. With a 5-byte name and 100 bytes of data, the next
            // header must begin at least 30 + 5 + 100 = 135 bytes further on.
            if (next.local_header_offset - e.local_header_offset < least + e.compressed_size)
                invalid(fmt::format("the entries {} and {} overlap", host::text::lossy_utf8(e.name),
                                    host::text::lossy_utf8(next.name)));
            e.space_end = next.local_header_offset;
        }
    }
}

// Scratch bytes left uninitialised: every entry takes a fresh one, and
// filling a quarter of a mebibyte with zeros per entry is a cost that
// archives of many small files feel.
class Buffer {
  public:
    explicit Buffer(std::size_t size) : data_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}
    char* data() noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_;
};

// One decompressor per method, fed with compressed input and handing output
// to the sink. finish() is true when the compressed stream ended.
class Decoder {
  public:
    virtual ~Decoder() = default;
    // Consumes `in`; returns how much was used. Output goes to `out`.
    virtual std::size_t feed(std::string_view in, const std::function<void(std::string_view)>& out) = 0;
    // Not final for every method: Zstandard input can turn it false again when another frame
    // begins.
    virtual bool ended() const = 0;
};

// Passes its input straight on as output. Stored data has no end mark, so ended() is always true
// and read relies on the sizes and the CRC-32 instead.
class StoredDecoder : public Decoder {
  public:
    std::size_t feed(std::string_view in, const std::function<void(std::string_view)>& out) override {
        if (!in.empty())
            out(in);
        return in.size();
    }
    bool ended() const override { return true; }
};

#if TOVRANE_HAVE_ISAL
// Raw deflate through ISA-L, which decodes about twice as fast as zlib.
class InflateDecoder : public Decoder {
  public:
    explicit InflateDecoder(Buffer* buf) : out_buf_(buf), s_(std::make_unique<inflate_state>()) {
        isal_inflate_init(s_.get());
        // Zip entries hold bare deflate data, without a zlib or gzip header and trailer.
        s_->crc_flag = ISAL_DEFLATE;
    }
    std::size_t feed(std::string_view in, const std::function<void(std::string_view)>& out) override {
        // The library's field is not const, though it only reads from the input.
        s_->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data()));
        s_->avail_in = static_cast<std::uint32_t>(in.size());
        while (!ended_) {
            s_->next_out = reinterpret_cast<std::uint8_t*>(out_buf_->data());
            s_->avail_out = static_cast<std::uint32_t>(out_buf_->size());
            const int rc = isal_inflate(s_.get());
            const std::size_t produced = out_buf_->size() - s_->avail_out;
            // Handed on before rc is looked at, so bytes decoded ahead of the damage still reach
            // the sink before the exception.
            if (produced)
                out(std::string_view(out_buf_->data(), produced));
            if (rc < 0)
                throw Error(Error::Kind::Invalid,
                            fmt::format("deflate stream is damaged ({})", describe(rc)));
            // Decides whether to go round again. If one input expands to 600 KiB, two full buffers
            // of 256 KiB each lead to another round and the remaining 88 KiB come out after them.
            // ISAL_BLOCK_INPUT_DONE together with fresh output also gets another round, since
            // decoded data may still be held inside; a round that yields nothing ends the loop.
            if (s_->block_state == ISAL_BLOCK_FINISH)
                ended_ = true;
            else if (s_->avail_out == 0)
                continue;  // a full buffer may hide more output
            else if (s_->avail_in == 0 && !(s_->block_state == ISAL_BLOCK_INPUT_DONE && produced > 0))
                break;  // needs more input
            else if (produced == 0)
                break;
        }
        return in.size() - s_->avail_in;
    }
    bool ended() const override { return ended_; }

  private:
    static const char* describe(int rc) {
        switch (rc) {
            case ISAL_INVALID_BLOCK:
                return "invalid block";
            case ISAL_INVALID_SYMBOL:
                return "invalid code";
            case ISAL_INVALID_LOOKBACK:
                return "invalid distance too far back";
            default:
                return "error";
        }
    }

    Buffer* out_buf_;
    std::unique_ptr<inflate_state> s_;  // about 85 KiB: kept off the stack
    bool ended_ = false;
};
#else
class InflateDecoder : public Decoder {
  public:
    explicit InflateDecoder(Buffer* buf) : out_buf_(buf) {
        // Negative window bits select raw deflate, without the zlib header and checksum.
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~InflateDecoder() override { inflateEnd(&z_); }
    std::size_t feed(std::string_view in, const std::function<void(std::string_view)>& out) override {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        // zlib can hold back output after all input is used, so a full buffer in the last round
        // asks for one more call even with no input left.
        while (!ended_ && (z_.avail_in > 0 || more_)) {
            z_.next_out = reinterpret_cast<Bytef*>(out_buf_->data());
            z_.avail_out = static_cast<uInt>(out_buf_->size());
            const int rc = inflate(&z_, Z_NO_FLUSH);
            const std::size_t produced = out_buf_->size() - z_.avail_out;
            // Should nothing have been held back, the extra call returns Z_BUF_ERROR with an empty
            // buffer, which clears this flag and leaves the loop without harm.
            more_ = z_.avail_out == 0;
            if (produced)
                out(std::string_view(out_buf_->data(), produced));
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc == Z_BUF_ERROR) {
                break;  // needs more input
            } else if (rc != Z_OK) {
                // z_.msg may be null, hence the general word in its place.
                throw Error(Error::Kind::Invalid,
                            fmt::format("deflate stream is damaged ({})", z_.msg ? z_.msg : "error"));
            }
        }
        return in.size() - z_.avail_in;
    }
    bool ended() const override { return ended_; }

  private:
    z_stream z_{};
    Buffer* out_buf_;
    bool ended_ = false;
    bool more_ = false;
};
#endif

class Bzip2Decoder : public Decoder {
  public:
    explicit Bzip2Decoder(Buffer* buf) : out_buf_(buf) {
        // The zeros ask for no diagnostic output and for the faster algorithm over the one that
        // saves memory.
        if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK)
            throw std::bad_alloc();
    }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&s_); }
    std::size_t feed(std::string_view in, const std::function<void(std::string_view)>& out) override {
        s_.next_in = const_cast<char*>(in.data());
        s_.avail_in = static_cast<unsigned>(in.size());
        while (!ended_) {
            s_.next_out = out_buf_->data();
            s_.avail_out = static_cast<unsigned>(out_buf_->size());
            const int rc = BZ2_bzDecompress(&s_);
            const std::size_t produced = out_buf_->size() - s_.avail_out;
            if (produced)
                out(std::string_view(out_buf_->data(), produced));
            if (rc == BZ_STREAM_END)
                ended_ = true;
            else if (rc != BZ_OK)
                throw Error(Error::Kind::Invalid, "bzip2 stream is damaged");
            // bzip2 answers BZ_OK even to a call that made no progress, so no return code says
            // that input ran out. Input used up and room left in the buffer mean just that; a full
            // buffer gets another round.
            if (s_.avail_in == 0 && produced < out_buf_->size())
                break;
        }
        return in.size() - s_.avail_in;
    }
    bool ended() const override { return ended_; }

  private:
    bz_stream s_{};
    Buffer* out_buf_;
    bool ended_ = false;
};

class ZstdDecoder : public Decoder {
  public:
    explicit ZstdDecoder(Buffer* buf) : out_buf_(buf), d_(ZSTD_createDStream()) {
        if (!d_)
            throw std::bad_alloc();
        // The window a frame may demand is bounded at 128 MiB, what the zstd
        // program itself accepts without --long: a frame asking for more
        // fails instead of taking that much memory per writer thread.
        ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, 27);
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(d_); }
    std::size_t feed(std::string_view in, const std::function<void(std::string_view)>& out) override {
        ZSTD_inBuffer ib{in.data(), in.size(), 0};
        for (;;) {
            ZSTD_outBuffer ob{out_buf_->data(), out_buf_->size(), 0};
            // Returns 0 when a frame is complete and all its output is delivered, and otherwise an
            // error code or a hint about further input.
            const std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
            if (ZSTD_isError(rc))
                throw Error(Error::Kind::Invalid,
                            fmt::format("zstd stream is damaged ({})", ZSTD_getErrorName(rc)));
            if (ob.pos)
                out(std::string_view(out_buf_->data(), ob.pos));
            // Set anew each round. An entry whose second frame is cut off thus ends with false
            // here, and read reports it, even though the first frame was complete.
            frame_ended_ = rc == 0;
            // A frame that ended on the last input byte is done even when it
            // filled the buffer exactly: one more call without input would
            // start reading the next frame and forget that this one ended.
            if (ib.pos == ib.size && (frame_ended_ || ob.pos < ob.size))
                break;
        }
        return ib.pos;
    }
    bool ended() const override { return frame_ended_; }

  private:
    Buffer* out_buf_;
    ZSTD_DStream* d_;
    bool frame_ended_ = false;
};

// Gives every decoder the same function type, so that kMethods can hold plain pointers. A type
// that takes no Buffer*, such as StoredDecoder, is built without one.
template <class D>
std::unique_ptr<Decoder> make_decoder(Buffer* out) {
    if constexpr (std::is_constructible_v<D, Buffer*>)
        return std::make_unique<D>(out);
    else
        return std::make_unique<D>();
}

// Every method the reader takes, with all it needs to know of one; a method
// missing here is "unsupported".
struct Method {
    std::uint16_t id;
    std::unique_ptr<Decoder> (*decoder)(Buffer* out);
    // The data is the entry itself: no output buffer, and both sizes agree.
    bool stored;
    // The end of the compressed stream ends the entry: bytes after it are
    // ignored. Zstandard data may hold several frames, read to the last.
    bool stream_ends_entry;
};

// Stored data has no end of its own and Zstandard may go on with another frame, so only deflate
// and bzip2 let the end of their stream end the entry.
constexpr std::array kMethods{
    Method{0, make_decoder<StoredDecoder>, true, false},
    Method{8, make_decoder<InflateDecoder>, false, true},
    Method{12, make_decoder<Bzip2Decoder>, false, true},
    Method{20, make_decoder<ZstdDecoder>, false, false},  // Zstandard, the number of older writers
    Method{93, make_decoder<ZstdDecoder>, false, false},
};

// Null for a method that is not listed; otherwise the pointer stays good, as the table is never
// destroyed before the program ends.
const Method* find_method(std::uint16_t id) noexcept {
    for (const auto& m : kMethods)
        if (m.id == id)
            return &m;
    return nullptr;
}

}  // namespace

// what() carries the full sentence, such as "invalid Zip archive: " and the detail, while detail_
// keeps the bare detail.
Error::Error(Kind kind, const std::string& detail)
    : std::runtime_error(
          fmt::format("{} Zip archive: {}", kind == Kind::Invalid ? "invalid" : "unsupported", detail)),
      kind_(kind),
      detail_(detail) {}

// Continues a running checksum: begin with 0 and pass each result into the next call. Both
// libraries compute the same CRC-32, so the result does not depend on the build.
std::uint32_t crc32(std::uint32_t crc, std::string_view data) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
#if TOVRANE_HAVE_ISAL
    return crc32_gzip_refl(crc, p, data.size());
#else
    // crc32_z takes a size_t length, where zlib's crc32 would cut it to an unsigned int. The
    // leading :: reaches zlib's function from inside this namespace.
    return static_cast<std::uint32_t>(::crc32_z(crc, p, data.size()));
#endif
}

const char* inflate_library() noexcept {
#if TOVRANE_HAVE_ISAL
    return "ISA-L";
#else
    return "zlib";
#endif
}

std::unique_ptr<Source> file_source(std::string_view path) {
    return std::make_unique<FileSource>(host::fs::File(path, host::fs::File::Mode::Read));
}

std::unique_ptr<Source> file_source(host::fs::File file) {
    return std::make_unique<FileSource>(std::move(file));
}

std::unique_ptr<Source> memory_source(std::string_view bytes) {
    return std::make_unique<MemorySource>(bytes);
}

// Goes by the name alone. A trailing backslash counts as well, since some Windows writers store
// such separators. An empty name is no directory.
bool Entry::is_dir() const noexcept {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Turns code page 437 into UTF-8. Bytes below 0x80 stay as they are and each of the others has its
// place in kHigh, so no input can fail.
std::string decode_cp437(std::string_view in) {
    static constexpr std::array<char16_t, 128> kHigh = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
        0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
        0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
        0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
        0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
        0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::string out;
    out.reserve(in.size());
    for (const char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
            continue;
        }
        const char16_t c = kHigh[b - 0x80];
        // Below 0x800 a code point takes two UTF-8 bytes, otherwise three; a char16_t from this
        // table never needs four. U+00FC, for example, becomes C3 BC.
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The steps build on each other: the directory's position is needed to read the entries, and all
// entries must be known before any can be given its space. A failure in one of them throws, so an
// Archive that exists has passed these checks.
Archive::Archive(std::unique_ptr<Source> source) : source_(std::move(source)) {
    const Directory dir = find_directory(*source_);
    entries_ = read_directory(*source_, dir);
    directory_offset_ = dir.offset;
    assign_space(entries_, directory_offset_);
}

Archive::Archive(std::string_view path) : Archive(file_source(path)) {}

// Asked per entry and not on opening, so one encrypted or oddly compressed entry does not stop the
// others from being read.
void Archive::check_supported(const Entry& e) const {
    if (e.encrypted())
        unsupported(fmt::format("encrypted entry {}", host::text::lossy_utf8(e.name)));
    if (!find_method(e.method))
        unsupported(fmt::format("compression method {} of {}", e.method, host::text::lossy_utf8(e.name)));
}

// The entry must come from this archive, since its offset and space_end are used as they stand.
// The decoding state is local to the call, so nothing carries over from one entry to the next.
void Archive::read(const Entry& e, const std::function<void(std::string_view)>& sink) const {
    check_supported(e);
    const std::string shown = host::text::lossy_utf8(e.name);

    const Source& src = *source_;
    const std::string lh = read_exact(src, e.local_header_offset, kLocalSize, "a local header");
    const unsigned char* h = bytes(lh);
    if (u32(h) != kLocalSig)
        invalid(fmt::format("bad local header signature for {}", shown));
    const std::uint16_t name_len = u16(h + 26);
    // Taken from the local header because its extra field may differ in length from the one in the
    // directory.
    const std::uint16_t extra_len = u16(h + 28);
    const std::string local_name =
        read_exact(src, e.local_header_offset + kLocalSize, name_len, "a local header");
    // Programs that go by local headers would otherwise see a different name for the same data
    // than the directory gives.
    if (local_name != e.raw_name)
        invalid(fmt::format("local header name of {} differs from the central directory", shown));
    // Sizes and CRC-32 come from the directory alone. Writers that stream their output may leave
    // zeros in the local header and put the figures after the data.
    const std::uint64_t data_start = e.local_header_offset + kLocalSize + name_len + extra_len;
    if (data_start > src.size() || e.compressed_size > src.size() - data_start)
        invalid(fmt::format("the data of {} lies beyond the end of the file", shown));
    // Now that the real extra length is known, the entry is held against its stretch again. With
    // 200 bytes of space, a 5-byte name and 100 bytes of data, an extra field of up to 65 bytes
    // fits.
    if (data_start > e.space_end || e.compressed_size > e.space_end - data_start)
        invalid(e.space_end == directory_offset_
                    ? fmt::format("the data of {} does not lie before the central directory", shown)
                    : fmt::format("the data of {} runs into the next entry", shown));
    // Cannot be null here, as check_supported has already found the method.
    const Method& method = *find_method(e.method);
    if (method.stored && e.compressed_size != e.size)
        invalid(fmt::format("stored entry {} has two different sizes", shown));

    // Stored entries are handed over from the input buffer itself.
    Buffer out_buf(method.stored ? 0 : kChunk);
    // Declared after out_buf and so destroyed before it, which the decoders need because they keep
    // a pointer to that buffer.
    const std::unique_ptr<Decoder> decoder = method.decoder(&out_buf);

    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    // Output beyond the declared size stops at once, so a small entry that
    // inflates without end costs neither time nor disk.
    const std::function<void(std::string_view)> check = [&](std::string_view chunk) {
        // Since produced never passes e.size, the subtraction cannot wrap. The test comes before
        // the sink call, so not one byte too many is handed over.
        if (chunk.size() > e.size - produced)
            invalid(fmt::format("{} is larger than its declared size", shown));
        produced += chunk.size();
        crc = zip::crc32(crc, chunk);
        sink(chunk);
    };

    // Small entries get a small buffer. With no compressed data the loop below is skipped: an
    // empty stored entry passes, while any other method fails for lack of a stream end.
    Buffer in_buf(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, e.compressed_size)));
    std::uint64_t pos = 0;
    std::size_t pending = 0;  // unconsumed bytes at the start of in_buf
    // Each round fills in_buf behind the leftover bytes, feeds all of it to the decoder and moves
    // what was not used to the front.
    while (pos < e.compressed_size || pending > 0) {
        const std::size_t room = in_buf.size() - pending;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(room, e.compressed_size - pos));
        // Nothing is wanted once all data has been read, or when leftover bytes fill the whole
        // buffer; the decoder then gets just the leftover.
        if (want > 0) {
            const std::size_t got = src.read_at(data_start + pos, in_buf.data() + pending, want);
            if (got != want)
                invalid(fmt::format("the data of {} is cut short", shown));
            pos += got;
        }
        // A 300 KiB entry arrives as 256 KiB and 44 KiB. If the decoder leaves 10 bytes of the
        // first part, the second is placed behind them and 44 KiB + 10 bytes are fed.
        const std::size_t avail = pending + want;
        const std::size_t used = decoder->feed(std::string_view(in_buf.data(), avail), check);
        if (decoder->ended() && method.stream_ends_entry)
            break;  // trailing bytes after the stream end are ignored
        if (used == 0 && want == 0)
            break;  // no progress possible: the stream wants more than the entry holds
        pending = avail - used;
        // The two ranges can overlap when less was used than is left, which memcpy does not allow.
        if (pending > 0)
            std::memmove(in_buf.data(), in_buf.data() + used, pending);
    }
    // Catches streams that were cut off, including those where the loop gave up for lack of
    // progress.
    if (!decoder->ended())
        invalid(fmt::format("the compressed data of {} ends early", shown));
    // Too much output was already refused in check, so a difference here can only mean too little.
    if (produced != e.size)
        invalid(fmt::format("{} is shorter than its declared size", shown));
    // The checksum covers the whole entry and can be judged only now, after the sink has received
    // everything. A caller must treat that output as provisional until read returns without
    // throwing.
    if (crc != e.crc32)
        invalid(fmt::format("CRC-32 mismatch for {}", shown));
}

}  // namespace updater::zip

#pragma once
// The project's own zip reader: the end of the central directory (with the
// Zip64 locator and record), the central directory (with Zip64 extra fields),
// local headers and entries stored, deflated, bzip2- or Zstandard-compressed,
// each checked against its CRC-32 and sizes as it is read.
//
// Entry names are kept as the archive holds them (no separator rewriting, no
// trimming), decoded as UTF-8 when the entry says so and as code page 437
// otherwise, so the extraction's name rules judge what the archive really
// holds. Entries are streamed in chunks: memory does not grow with the size of
// an entry or of the archive, only with the number of entries.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/fs.hpp"

namespace updater::zip {

// A damaged archive ("invalid Zip archive: {}") or one this reader cannot read
// ("unsupported Zip archive: {}"). I/O failures of the file pass as
// host::OsError.
class Error : public std::runtime_error {
  public:
    enum class Kind { Invalid, Unsupported };
    Error(Kind kind, const std::string& detail);
    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    std::string message() const { return what(); }

  private:
    Kind kind_;
    std::string detail_;
};

// Random-access bytes of an archive. read_at may be called by several threads
// at once.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to `size` bytes at `offset`; fewer only at the end.
    virtual std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) const = 0;
};

// An archive file (Windows path), opened for reading now.
std::unique_ptr<Source> file_source(std::string_view path);
// An archive file already open (readable), read through that handle and never
// opened again by name: the bytes read are those of the file the handle holds.
std::unique_ptr<Source> file_source(host::fs::File file);
// Bytes held by the caller, who keeps them alive as long as the source.
std::unique_ptr<Source> memory_source(std::string_view bytes);

struct Entry {
    std::string name;      // decoded as UTF-8 (flag bit 11) or code page 437
    std::string raw_name;  // the bytes the central directory holds
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_header_offset = 0;
    // Where the stretch of the archive this entry's local header and data may
    // fill ends: the next local header (by offset) or the central directory.
    std::uint64_t space_end = 0;

    bool encrypted() const noexcept { return (flags & 0x1) != 0; }
    // A name ending with "/" or "\" is a folder.
    bool is_dir() const noexcept;
};

class Archive {
  public:
    // Reads the central directory. Each entry must have a stretch of the
    // archive before the directory to itself, large enough for its local
    // header, name and data: entries that overlap (a small archive naming
    // one large entry many times) or whose data reaches into the directory
    // are refused here. Throws Error or host::OsError.
    explicit Archive(std::unique_ptr<Source> source);
    // file_source(path).
    explicit Archive(std::string_view path);

    // In central-directory order.
    const std::vector<Entry>& entries() const noexcept { return entries_; }

    // Throws Error for an entry this reader refuses before reading anything:
    // an encrypted one or one of another method.
    void check_supported(const Entry& entry) const;

    // Hands the decompressed bytes of one of this archive's entries to `sink`
    // in chunks of at most 256 KiB, checking its method, its local header
    // (whose extra field must leave the data within the entry's stretch), its
    // size and its CRC-32.
    // Throws Error or host::OsError (after part of the data may have reached
    // the sink); an exception from `sink` passes on unchanged. Safe to call
    // from several threads at once.
    void read(const Entry& entry, const std::function<void(std::string_view)>& sink) const;

  private:
    std::unique_ptr<Source> source_;
    std::vector<Entry> entries_;
    std::uint64_t directory_offset_ = 0;
};

// Code page 437 text of raw bytes, as UTF-8.
std::string decode_cp437(std::string_view bytes);

// The CRC-32 of zip entries (zlib's crc32), continued from `crc` over `data`;
// 0 starts a new one.
std::uint32_t crc32(std::uint32_t crc, std::string_view data) noexcept;

// The library that inflates deflated entries in this build: "ISA-L" or "zlib".
const char* inflate_library() noexcept;

}  // namespace updater::zip

#pragma once
// Verified download: one file fetched over HTTP, streamed to its destination
// while its SHA-256 is computed, then compared with the expected digest.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/fs.hpp"
#include "updater/http_client.hpp"

namespace updater {

// The most a download without a signed size may write: 4 GiB. Far beyond any
// archive of the suite, so an honest download never meets it, yet a server
// that sends without end (a chunked answer, or one that never closes) cannot
// fill the disk.
inline constexpr std::uint64_t kUnsignedDownloadLimit = std::uint64_t{4} << 30;

// Bytes received so far and bytes announced (0 when the server announced no
// length), shared between one download and the reader that shows its
// progress. Both sides hold the lock only to store or copy the numbers.
//
// Like a poisoned mutex, the lock is marked broken when a holder fails while
// holding it; a broken record is neither read nor written any more.
class DownloadProgress {
  public:
    struct Counts {
        std::uint64_t received = 0;
        std::uint64_t total = 0;
    };

    // A copy of both numbers; nothing when the lock is broken.
    std::optional<Counts> read() const {
        std::lock_guard lock(mutex_);
        if (broken_)
            return std::nullopt;
        return counts_;
    }

    // Runs `f(Counts&)` under the lock; false (and `f` not run) when the lock
    // is broken. An exception from `f` marks the lock broken and passes on.
    template <class F>
    bool write(F&& f) {
        std::lock_guard lock(mutex_);
        if (broken_)
            return false;
        try {
            f(counts_);
        } catch (...) {
            broken_ = true;
            throw;
        }
        return true;
    }

    bool is_broken() const {
        std::lock_guard lock(mutex_);
        return broken_;
    }
    // Asks the download to stop: it fails at its next chunk (or before its
    // request) with "download failed: cancelled" and leaves no file behind.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  private:
    mutable std::mutex mutex_;
    bool broken_ = false;
    std::atomic<bool> cancelled_{false};
    Counts counts_;
};

// Why a download failed; `message()` gives the text shown to the user.
struct DownloadError {
    struct Http {
        std::string error;  // the HTTP client's text, or "{url} returned {status}"
        bool operator==(const Http&) const = default;
    };
    struct Io {
        std::string error;  // the operating system's text
        bool operator==(const Io&) const = default;
    };
    struct Sha256Mismatch {
        std::string file;
        std::string expected;
        std::string actual;
        bool operator==(const Sha256Mismatch&) const = default;
    };
    struct InvalidSha256 {
        std::string value;  // the expected value after trimming
        bool operator==(const InvalidSha256&) const = default;
    };
    // The body's length is not the size the caller expected (the signed
    // size of a component).
    struct SizeMismatch {
        enum class Seen {
            Announced,  // the answer announced `actual` bytes; nothing was written
            AtLeast,    // more arrived: `actual` bytes when the download stopped
            Received,   // the body ended after `actual` bytes
        };
        std::string file;
        std::uint64_t expected = 0;
        std::uint64_t actual = 0;
        Seen seen = Seen::Received;
        bool operator==(const SizeMismatch&) const = default;
    };
    // No size was expected and the body is longer than the download
    // accepts without one.
    struct SizeLimit {
        std::string file;
        std::uint64_t limit = 0;
        std::uint64_t actual = 0;
        // Announced: nothing was written; AtLeast: `actual` bytes had
        // arrived when the download stopped.
        SizeMismatch::Seen seen = SizeMismatch::Seen::AtLeast;
        bool operator==(const SizeLimit&) const = default;
    };
    using Detail = std::variant<Http, Io, Sha256Mismatch, InvalidSha256, SizeMismatch, SizeLimit>;

    Detail detail;

    template <typename T>
    const T* as() const noexcept {
        return std::get_if<T>(&detail);
    }
    // "download failed: {}", "I/O error: {}",
    // "SHA-256 mismatch for {file}: expected {expected}, got {actual}",
    // "invalid SHA-256 value: {}", "size mismatch for {file}: expected
    // {expected} bytes, " followed by "the server announced {actual}",
    // "got at least {actual}" or "got {actual}", and "size limit exceeded for
    // {file}: at most {limit} bytes without a signed size, " followed by "the
    // server announced {actual}" or "got at least {actual}".
    std::string message() const;
    bool operator==(const DownloadError&) const = default;
};

// Downloads `url` with `client` (its headers and time-out apply) into
// `destination` (a Windows path; missing parent folders are created, an
// existing file is replaced). With `expected_sha256` (64 hexadecimal digits,
// any case, surrounding white space ignored) the file must have that digest.
// Without one, the download succeeds with any content and logs a warning.
// `progress`, when given, gets the announced length and the bytes received.
// With `expected_size` the body must be exactly that long: an answer that
// announces another length is refused before anything is written, and the
// download stops at the first chunk that would go beyond it, so a server
// cannot fill the disk with more than was signed. Without one, `size_limit`
// bounds the body the same way (an announced length above it is refused,
// the download stops at the first chunk beyond it).
//
// Returns nothing on success. Every failure after the digest was accepted
// deletes the destination, also a file left there by an earlier attempt.
[[nodiscard]] std::optional<DownloadError> download_verified(
    const http::Client& client, std::string_view url, std::string_view destination,
    std::optional<std::string_view> expected_sha256, const std::shared_ptr<DownloadProgress>& progress,
    std::optional<std::uint64_t> expected_size = std::nullopt,
    std::uint64_t size_limit = kUnsignedDownloadLimit);

// A file of its own that one download wrote and whose size and digest
// checked out, still open through the handle that wrote it. Reading through
// `file` reads exactly the bytes that were verified: the name was new and
// created exclusively, so no other download writes it, and while the handle
// is open no other opener may write, rename or delete the file on Windows.
// Whoever holds it removes `path` once done (after closing the handle).
struct VerifiedFile {
    std::string path;
    host::fs::File file;
};

// download_verified into a new file in `folder` (created with its parents if
// missing), named `name` followed by "." and 16 random hexadecimal digits,
// with a digest that is required. Error texts name the file `folder`\`name`.
// Every failure removes the file it made.
[[nodiscard]] std::variant<VerifiedFile, DownloadError> download_verified_new_file(
    const http::Client& client, std::string_view url, std::string_view folder, std::string_view name,
    std::string_view expected_sha256, const std::shared_ptr<DownloadProgress>& progress,
    std::optional<std::uint64_t> expected_size = std::nullopt,
    std::uint64_t size_limit = kUnsignedDownloadLimit);

}  // namespace updater

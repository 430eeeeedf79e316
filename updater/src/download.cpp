#include "updater/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "updater/crypto.hpp"

namespace updater {
namespace {

bool is_hex_digest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Writes and hashes the body on a thread of its own, so that the thread
// receiving it never waits for the disk or the digest: TLS decryption,
// writing and hashing then run side by side. The receiving side fills a
// buffer and hands it over when full; a fixed set of buffers goes round
// between the two, so memory stays the same however long the body is and the
// receiver waits when the writer falls behind. Writes go to the page cache
// and the receiver's chunks are at most 256 KiB, so four buffers of that
// size keep both sides busy; more only adds to the install's peak memory.
class WriterHasher {
  public:
    static constexpr std::size_t kBufferBytes = 256 * 1024;
    static constexpr std::size_t kBuffers = 4;

    explicit WriterHasher(host::fs::File& file) : file_(file) {
        buffers_.resize(kBuffers);
        for (auto& b : buffers_) {
            b.reserve(kBufferBytes);
            free_.push_back(&b);
        }
        filling_ = take_free();
        thread_ = std::thread([this] { run(); });
    }

    WriterHasher(const WriterHasher&) = delete;
    WriterHasher& operator=(const WriterHasher&) = delete;

    // Stops the thread without finishing (a failure on either side); what is
    // still queued is dropped.
    ~WriterHasher() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            closing_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    // Takes a copy of `chunk`. Throws the writer's failure, once there is one.
    void add(std::string_view chunk) {
        if (failed_.load(std::memory_order_acquire)) {
            std::lock_guard lock(mutex_);
            std::rethrow_exception(error_);
        }
        while (!chunk.empty()) {
            if (filling_->size() == kBufferBytes)
                hand_over();
            const std::size_t n = std::min(chunk.size(), kBufferBytes - filling_->size());
            filling_->append(chunk.substr(0, n));
            chunk.remove_prefix(n);
        }
    }

    // Writes what is left, waits for the thread and gives the digest. Throws
    // the writer's failure.
    crypto::Sha256Digest finish() {
        if (!filling_->empty())
            hand_over();
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (error_)
            std::rethrow_exception(error_);
        return sha_.finish();
    }

  private:
    std::string* take_free() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty() || error_; });
        if (error_)
            std::rethrow_exception(error_);
        std::string* b = free_.back();
        free_.pop_back();
        return b;
    }

    void hand_over() {
        {
            std::lock_guard lock(mutex_);
            full_.push_back(filling_);
        }
        changed_.notify_all();
        filling_ = take_free();
    }

    void run() {
        for (;;) {
            std::string* b = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !full_.empty() || closing_; });
                if (cancelled_ || full_.empty())
                    return;
                b = full_.front();
                full_.pop_front();
            }
            try {
                file_.write_all(*b);
                sha_.update(*b);
            } catch (...) {
                std::lock_guard lock(mutex_);
                error_ = std::current_exception();
                failed_.store(true, std::memory_order_release);
                changed_.notify_all();
                return;
            }
            b->clear();
            {
                std::lock_guard lock(mutex_);
                free_.push_back(b);
            }
            changed_.notify_all();
        }
    }

    host::fs::File& file_;
    crypto::Sha256 sha_;
    std::vector<std::string> buffers_;
    std::string* filling_ = nullptr;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string*> free_;
    std::deque<std::string*> full_;
    bool closing_ = false;
    bool cancelled_ = false;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};

    std::thread thread_;
};

}  // namespace

std::string DownloadError::message() const {
    struct Text {
        std::string operator()(const Http& d) const { return fmt::format("download failed: {}", d.error); }
        std::string operator()(const Io& d) const { return fmt::format("I/O error: {}", d.error); }
        std::string operator()(const Sha256Mismatch& d) const {
            return fmt::format("SHA-256 mismatch for {}: expected {}, got {}", d.file, d.expected, d.actual);
        }
        std::string operator()(const InvalidSha256& d) const {
            return fmt::format("invalid SHA-256 value: {}", d.value);
        }
        std::string operator()(const SizeMismatch& d) const {
            const std::string_view seen = d.seen == SizeMismatch::Seen::Announced ? "the server announced"
                                          : d.seen == SizeMismatch::Seen::AtLeast ? "got at least"
                                                                                  : "got";
            return fmt::format("size mismatch for {}: expected {} bytes, {} {}", d.file, d.expected, seen,
                               d.actual);
        }
    };
    return std::visit(Text{}, detail);
}

std::string fmt_download_error(const DownloadError& error) {
    return error.message();
}

namespace {

// Where one download writes: `open` creates or opens its file (after the
// answer's status and length checked out) and sets `path`, which every
// failure from then on removes; `shown` names the file in error texts.
struct Target {
    std::string shown;
    std::string path;
    std::function<host::fs::File(std::string& path)> open;
};

// The verified download's body. On success `file` is still open, positioned
// after the last byte written.
std::optional<DownloadError> receive(const http::Client& client, std::string_view url, Target& target,
                                     std::optional<host::fs::File>& file,
                                     std::optional<std::string_view> expected_sha256,
                                     const std::shared_ptr<DownloadProgress>& progress,
                                     std::optional<std::uint64_t> expected_size) {
    std::optional<std::string> expected;
    if (expected_sha256) {
        std::string trimmed = host::text::trim(*expected_sha256);
        if (!is_hex_digest(trimmed))
            return DownloadError{DownloadError::InvalidSha256{std::move(trimmed)}};
        expected = host::text::ascii_lower(trimmed);
    }

    // From here on every failure leaves no file behind; the file is closed
    // before it is deleted.
    auto fail = [&](DownloadError error) -> std::optional<DownloadError> {
        file.reset();
        if (!target.path.empty())
            host::fs::remove_if_present(target.path);
        return error;
    };

    auto size_mismatch = [&](std::uint64_t actual, DownloadError::SizeMismatch::Seen seen) {
        return DownloadError{
            DownloadError::SizeMismatch{host::text::lossy_utf8(target.shown), *expected_size, actual, seen}};
    };
    // Thrown out of the body's reader at the first chunk beyond the size.
    struct TooMuch {
        std::uint64_t received;
    };
    struct Cancelled {};
    const auto cancelled = [&] { return progress && progress->cancelled(); };
    if (cancelled())
        return fail({DownloadError::Http{"cancelled"}});

    std::string actual;
    std::uint64_t received = 0;
    try {
        http::Response response = client.get(url);
        const std::uint16_t status = response.status();
        if (status < 200 || status > 299) {
            return fail({DownloadError::Http{fmt::format("{} returned {}", url, http::status_text(status))}});
        }
        if (expected_size && response.content_length() && *response.content_length() != *expected_size)
            return fail(
                size_mismatch(*response.content_length(), DownloadError::SizeMismatch::Seen::Announced));
        if (progress) {
            const std::uint64_t total = response.content_length().value_or(0);
            progress->write([&](DownloadProgress::Counts& c) {
                c.total = total;
                c.received = 0;
            });
        }

        file.emplace(target.open(target.path));

        WriterHasher writer(*file);
        response.read_chunks([&](std::string_view chunk) {
            if (cancelled())
                throw Cancelled{};
            if (expected_size && chunk.size() > *expected_size - received)
                throw TooMuch{received + chunk.size()};
            writer.add(chunk);
            received += chunk.size();
            if (progress)
                progress->write([&](DownloadProgress::Counts& c) { c.received = received; });
        });
        actual = crypto::to_hex(writer.finish());
    } catch (const Cancelled&) {
        return fail({DownloadError::Http{"cancelled"}});
    } catch (const TooMuch& e) {
        return fail(size_mismatch(e.received, DownloadError::SizeMismatch::Seen::AtLeast));
    } catch (const http::Error& e) {
        return fail({DownloadError::Http{e.message()}});
    } catch (const host::OsError& e) {
        return fail({DownloadError::Io{e.what()}});
    } catch (...) {
        fail({DownloadError::Io{}});
        throw;
    }

    if (expected_size && received != *expected_size)
        return fail(size_mismatch(received, DownloadError::SizeMismatch::Seen::Received));
    if (expected) {
        if (*expected == actual)
            return std::nullopt;
        return fail({DownloadError::Sha256Mismatch{host::text::lossy_utf8(target.shown), *expected, actual}});
    }
    host::log::warn("[Download] No SHA-256 for {} \u2014 skipping verification", url);
    return std::nullopt;
}

}  // namespace

std::optional<DownloadError> download_verified(const http::Client& client, std::string_view url,
                                               std::string_view destination,
                                               std::optional<std::string_view> expected_sha256,
                                               const std::shared_ptr<DownloadProgress>& progress,
                                               std::optional<std::uint64_t> expected_size) {
    // A failure also removes a file an earlier attempt left under the name.
    Target target{std::string(destination), std::string(destination), [&](std::string&) {
                      if (const auto parent = host::winpath::parent(destination); parent && !parent->empty())
                          host::fs::create_dirs(*parent);
                      return host::fs::File(destination, host::fs::File::Mode::Write);
                  }};
    std::optional<host::fs::File> file;
    auto error = receive(client, url, target, file, expected_sha256, progress, expected_size);
    if (error)
        return error;
    try {
        file->close();
    } catch (const host::OsError& e) {
        file.reset();
        host::fs::remove_if_present(destination);
        return DownloadError{DownloadError::Io{e.what()}};
    }
    return std::nullopt;
}

std::variant<VerifiedFile, DownloadError> download_verified_new_file(
    const http::Client& client, std::string_view url, std::string_view folder, std::string_view name,
    std::string_view expected_sha256, const std::shared_ptr<DownloadProgress>& progress,
    std::optional<std::uint64_t> expected_size) {
    Target target{host::winpath::join(folder, name), {}, [&](std::string& path) {
                      host::fs::create_dirs(folder);
                      // Names nobody can foresee; one that is taken is skipped,
                      // never opened.
                      std::random_device random;
                      for (int attempt = 0;; ++attempt) {
                          const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
                          std::string candidate =
                              host::winpath::join(folder, fmt::format("{}.{:016x}", name, tag));
                          try {
                              host::fs::File file(candidate, host::fs::File::Mode::CreateNewKept);
                              path = std::move(candidate);
                              return file;
                          } catch (const host::OsError& e) {
                              if (e.kind() != host::ErrorKind::AlreadyExists || attempt == 15)
                                  throw;
                          }
                      }
                  }};
    std::optional<host::fs::File> file;
    if (auto error = receive(client, url, target, file, expected_sha256, progress, expected_size))
        return std::move(*error);
    return VerifiedFile{std::move(target.path), std::move(*file)};
}

}  // namespace updater

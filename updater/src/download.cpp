#include "updater/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <random>

#include "background_writer.hpp"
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

// The body is written and hashed on a thread of its own, so that the thread
// receiving it never waits for the disk or the digest: TLS decryption,
// writing and hashing then run side by side (hashing on the receiving
// thread instead cut download_bench's throughput by a third to a half). The
// receiver's chunks are at most 256 KiB and writes go to the page cache, so
// four blocks of that size keep both sides busy; more only adds to the
// install's peak memory.
constexpr std::size_t kWriteBlockBytes = 256 * 1024;
constexpr std::size_t kWriteBlocks = 4;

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
            return fmt::format("size mismatch for {}: expected {} bytes, {} {}", d.file, d.expected,
                               seen_text(d.seen), d.actual);
        }
        std::string operator()(const SizeLimit& d) const {
            return fmt::format("size limit exceeded for {}: at most {} bytes without a signed size, {} {}",
                               d.file, d.limit, seen_text(d.seen), d.actual);
        }
        static std::string_view seen_text(SizeMismatch::Seen seen) {
            return seen == SizeMismatch::Seen::Announced ? "the server announced"
                   : seen == SizeMismatch::Seen::AtLeast ? "got at least"
                                                         : "got";
        }
    };
    return std::visit(Text{}, detail);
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
                                     std::optional<std::uint64_t> expected_size, std::uint64_t size_limit) {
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

    // The signed size, or without one the limit: the body never grows past it.
    const std::uint64_t most = expected_size.value_or(size_limit);
    auto size_error = [&](std::uint64_t actual, DownloadError::SizeMismatch::Seen seen) {
        const std::string shown = host::text::lossy_utf8(target.shown);
        if (expected_size)
            return DownloadError{DownloadError::SizeMismatch{shown, *expected_size, actual, seen}};
        return DownloadError{DownloadError::SizeLimit{shown, size_limit, actual, seen}};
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
        if (const auto announced = response.content_length();
            announced && (expected_size ? *announced != *expected_size : *announced > size_limit))
            return fail(size_error(*announced, DownloadError::SizeMismatch::Seen::Announced));
        if (progress) {
            const std::uint64_t total = response.content_length().value_or(0);
            progress->write([&](DownloadProgress::Counts& c) {
                c.total = total;
                c.received = 0;
            });
        }

        file.emplace(target.open(target.path));

        crypto::Sha256 sha;
        BackgroundWriter writer(*file, kWriteBlockBytes, kWriteBlocks,
                                [&](std::string_view written) { sha.update(written); });
        response.read_chunks([&](std::string_view chunk) {
            if (cancelled())
                throw Cancelled{};
            if (chunk.size() > most - received)
                throw TooMuch{received + chunk.size()};
            writer.write(chunk);
            received += chunk.size();
            if (progress)
                progress->write([&](DownloadProgress::Counts& c) { c.received = received; });
        });
        writer.finish();
        actual = crypto::to_hex(sha.finish());
    } catch (const Cancelled&) {
        return fail({DownloadError::Http{"cancelled"}});
    } catch (const TooMuch& e) {
        return fail(size_error(e.received, DownloadError::SizeMismatch::Seen::AtLeast));
    } catch (const http::Error& e) {
        return fail({DownloadError::Http{e.message()}});
    } catch (const host::OsError& e) {
        return fail({DownloadError::Io{e.what()}});
    } catch (...) {
        fail({DownloadError::Io{}});
        throw;
    }

    if (expected_size && received != *expected_size)
        return fail(size_error(received, DownloadError::SizeMismatch::Seen::Received));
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
                                               std::optional<std::uint64_t> expected_size,
                                               std::uint64_t size_limit) {
    // A failure also removes a file an earlier attempt left under the name.
    Target target{std::string(destination), std::string(destination), [&](std::string&) {
                      if (const auto parent = host::winpath::parent(destination); parent && !parent->empty())
                          host::fs::create_dirs(*parent);
                      return host::fs::File(destination, host::fs::File::Mode::Write);
                  }};
    std::optional<host::fs::File> file;
    auto error = receive(client, url, target, file, expected_sha256, progress, expected_size, size_limit);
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
    std::optional<std::uint64_t> expected_size, std::uint64_t size_limit) {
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
    if (auto error = receive(client, url, target, file, expected_sha256, progress, expected_size, size_limit))
        return std::move(*error);
    return VerifiedFile{std::move(target.path), std::move(*file)};
}

}  // namespace updater

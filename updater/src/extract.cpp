#include "updater/extract.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "background_writer.hpp"
#include "host/fs.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "updater/zip.hpp"

namespace updater {
namespace {

// A normal component Windows keeps as it is written: judged by the one
// rule for names, so that both builds refuse the same entries.
bool is_windows_safe_component(std::string_view c) {
    return !host::winpath::name_fault(c);
}

template <class F>
void for_each_component(std::string_view name, F&& f) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (i > start)
                f(name.substr(start, i - start));
            start = i + 1;
        }
    }
}

struct Failure {
    std::size_t index;
    std::string text;
};

// The failure of writing one entry, as extract_zip reports it.
template <class F>
std::optional<std::string> failure_text(F&& step) {
    try {
        step();
        return std::nullopt;
    } catch (const zip::Error& e) {
        return e.message();
    } catch (const host::OsError& e) {
        return std::string(e.what());
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// The temporary names' form, shared by TempNames and is_extraction_temp_name.
constexpr std::string_view kTempNamePrefix = ".tovrane-";
constexpr std::size_t kTempNameMaxExtension = 16;

// Temporary names for entries being written, beside their final place:
// a random part per extraction so that no archive can predict them, and an
// exclusive creation so that nothing already there is ever taken over.
class TempNames {
  public:
    TempNames() {
        std::random_device random;
        base_ = (std::uint64_t{random()} << 32) ^ random() ^
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }

    // Creates a new temporary file in `folder` for the file named `out`.
    std::pair<std::string, host::fs::File> create(const host::fs::Dir& folder, std::string_view out) {
        const std::string extension = short_extension(out);
        for (int attempt = 0;; ++attempt) {
            std::string temp =
                fmt::format("{}{:016x}-{}{}", kTempNamePrefix, base_, counter_.fetch_add(1), extension);
            try {
                host::fs::File file = folder.create_file(temp);
                return {std::move(temp), std::move(file)};
            } catch (const host::OsError& e) {
                // Only a name someone else holds is worth another one.
                if (attempt >= 8 || e.kind() != host::ErrorKind::AlreadyExists)
                    throw;
            }
        }
    }

  private:
    // The final name's extension, so that what the host derives from it when
    // the file is created (a program's execute permission) is the same.
    static std::string short_extension(std::string_view out) {
        const std::size_t dot = out.rfind('.');
        if (dot == std::string_view::npos || out.size() - dot > kTempNameMaxExtension)
            return {};
        return std::string(out.substr(dot));
    }

    std::uint64_t base_ = 0;
    std::atomic<std::uint64_t> counter_{0};
};

// Large entries are written by a second thread while the next bytes are
// decoded: the copy into the file then overlaps inflating instead of
// following it, which on one big entry is a third of the time.
constexpr std::uint64_t kOverlapFrom = 8u << 20;
constexpr std::size_t kWriteBlockBytes = 512 * 1024;
constexpr std::size_t kWriteBlocks = 4;

// Writes an entry's bytes under a temporary name in `folder` and returns
// that name once its size and CRC-32 checked out; a refused entry leaves
// nothing behind.
std::string write_aside(const zip::Archive& archive, const zip::Entry& entry, const host::fs::Dir& folder,
                        std::string_view out, TempNames& names) {
    archive.check_supported(entry);
    auto created = names.create(folder, out);
    std::string& temp = created.first;
    host::fs::File& file = created.second;
    try {
        if (entry.size >= kOverlapFrom) {
            BackgroundWriter writer(file, kWriteBlockBytes, kWriteBlocks);
            archive.read(entry, [&](std::string_view chunk) { writer.write(chunk); });
            writer.finish();
        } else {
            archive.read(entry, [&](std::string_view chunk) { file.write_all(chunk); });
        }
        file.close();
    } catch (...) {
        try {
            file.close();
        } catch (const std::exception&) {
        }
        (void)folder.remove_file(temp);
        throw;
    }
    return std::move(temp);
}

// Gives a written entry its name in its folder, replacing a file or link of
// that name.
void put_in_place(const host::fs::Dir& folder, const std::string& temp, const std::string& out) {
    try {
        folder.rename(temp, out);
    } catch (...) {
        (void)folder.remove_file(temp);
        throw;
    }
}

// Writes entries on a few threads, each under a temporary name, and puts
// them in place strictly in directory order: an entry takes its name only
// when every entry before it took its own, so the first failure (by entry
// position) keeps everything after it from appearing, as with one thread.
class Writers {
  public:
    Writers(const zip::Archive& archive, TempNames& names, unsigned count)
        : archive_(archive), names_(names) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Writers() {
        drain();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void add(std::size_t index, const zip::Entry* entry, host::fs::Dir folder, std::string out) {
        std::unique_lock lock(mutex_);
        // Short queues keep memory flat whatever the archive holds; finished
        // entries wait for their turn only as files on disk.
        room_.wait(lock, [&] {
            return queue_.size() < 2 * threads_.size() && next_seq_ - placed_seq_ < 64 * threads_.size();
        });
        queue_.push_back({next_seq_++, index, entry, std::move(folder), std::move(out), {}});
        wake_.notify_one();
    }

    // Waits until every entry added is in place or dropped.
    void drain() {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return placed_seq_ == next_seq_; });
    }

    void fail(std::size_t index, std::string text) {
        std::lock_guard lock(mutex_);
        fail_locked(index, std::move(text));
    }
    bool failed() const {
        std::lock_guard lock(mutex_);
        return failure_.has_value();
    }
    std::optional<Failure> failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

  private:
    struct Job {
        std::uint64_t seq;
        std::size_t index;
        const zip::Entry* entry;
        std::optional<host::fs::Dir> folder;
        std::string out;
        std::string temp;  // set once written
    };

    void fail_locked(std::size_t index, std::string text) {
        if (!failure_ || index < failure_->index)
            failure_ = Failure{index, std::move(text)};
    }
    bool failed_before_locked(std::size_t index) const { return failure_ && failure_->index < index; }

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                job = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
                if (failed_before_locked(job.index)) {
                    finish_locked(lock, std::move(job));
                    continue;
                }
            }
            if (auto text = failure_text(
                    [&] { job.temp = write_aside(archive_, *job.entry, *job.folder, job.out, names_); }))
                fail(job.index, std::move(*text));
            std::unique_lock lock(mutex_);
            finish_locked(lock, std::move(job));
        }
    }

    // Hands a finished job over to be put in place, and puts in place every
    // job whose turn has come unless another thread is doing so already.
    void finish_locked(std::unique_lock<std::mutex>& lock, Job job) {
        done_.emplace(job.seq, std::move(job));
        if (placing_)
            return;
        placing_ = true;
        for (auto it = done_.find(placed_seq_); it != done_.end(); it = done_.find(placed_seq_)) {
            Job next = std::move(it->second);
            done_.erase(it);
            const bool keep = !next.temp.empty() && !(failure_ && failure_->index <= next.index);
            lock.unlock();
            std::optional<std::string> text;
            if (keep)
                text = failure_text([&] { put_in_place(*next.folder, next.temp, next.out); });
            else if (!next.temp.empty())
                (void)next.folder->remove_file(next.temp);
            lock.lock();
            if (text)
                fail_locked(next.index, std::move(*text));
            ++placed_seq_;
            room_.notify_one();
        }
        placing_ = false;
        if (placed_seq_ == next_seq_)
            drained_.notify_all();
    }

    const zip::Archive& archive_;
    TempNames& names_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, room_, drained_;
    std::deque<Job> queue_;
    std::map<std::uint64_t, Job> done_;  // written or dropped, waiting for their turn
    std::uint64_t next_seq_ = 0;         // given to the next job added
    std::uint64_t placed_seq_ = 0;       // the next job to put in place
    bool placing_ = false;
    bool stopping_ = false;
    std::optional<Failure> failure_;
    std::vector<std::thread> threads_;
};

// Where an entry goes below the target: the folders on the way, "." and
// ".." resolved by name (a safe name never climbs above the target), and a
// file's own name, its last component, which names a folder when it is ""
// (no component at all), "." or "..".
struct Place {
    std::vector<std::string_view> folders;
    std::string_view file;
};

bool names_a_folder(std::string_view file) {
    return file.empty() || file == "." || file == "..";
}

Place place_of(std::string_view name, bool is_dir) {
    std::vector<std::string_view> parts;
    for_each_component(name, [&](std::string_view c) { parts.push_back(c); });
    Place place;
    if (!is_dir && !parts.empty()) {
        place.file = parts.back();
        parts.pop_back();
    }
    for (const std::string_view c : parts) {
        if (c == "..") {
            if (!place.folders.empty())
                place.folders.pop_back();
        } else if (c != ".") {
            place.folders.push_back(c);
        }
    }
    return place;
}

// Folders the extraction keeps open for the entries that follow.
constexpr std::size_t kHeldFolders = 128;

unsigned writer_count(const ExtractOptions& options, std::size_t files) {
    unsigned n = options.threads;
    if (n == 0)
        n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    return static_cast<unsigned>(std::min<std::size_t>(n, std::max<std::size_t>(files, 1)));
}

}  // namespace

bool is_safe_entry_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        return false;
    if (host::winpath::prefix(name) || (!name.empty() && host::winpath::is_separator(name.front())))
        return false;
    bool safe = true;
    long depth = 0;
    for_each_component(name, [&](std::string_view c) {
        if (!safe || c == ".")
            return;
        if (c == "..") {
            if (depth == 0)
                safe = false;
            else
                --depth;
            return;
        }
        if (!is_windows_safe_component(c))
            safe = false;
        ++depth;
    });
    return safe;
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        return false;
    return is_safe_entry_name(name);
}

bool is_extraction_temp_name(std::string_view name) {
    if (!name.starts_with(kTempNamePrefix))
        return false;
    name.remove_prefix(kTempNamePrefix.size());
    constexpr std::size_t kHexDigits = 16;
    if (name.size() < kHexDigits + 2 || name[kHexDigits] != '-')
        return false;
    const auto is_lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (!std::all_of(name.begin(), name.begin() + kHexDigits, is_lower_hex))
        return false;
    name.remove_prefix(kHexDigits + 1);
    const std::size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0)
        return false;
    if (digits == std::string_view::npos)
        return true;
    const std::string_view extension = name.substr(digits);
    return extension[0] == '.' && extension.size() <= kTempNameMaxExtension &&
           extension.find_first_of("./\\", 1) == std::string_view::npos;
}

namespace {

std::optional<std::string> extract_from(const std::function<std::unique_ptr<zip::Source>()>& open,
                                        std::string_view archive_path, std::string_view target,
                                        const ExtractOptions& options) {
    try {
        const zip::Archive archive(open());
        const auto& entries = archive.entries();
        const std::size_t files =
            std::count_if(entries.begin(), entries.end(), [](const zip::Entry& e) { return !e.is_dir(); });
        const unsigned threads = writer_count(options, files);

        // Every name is judged before anything is written: an archive with
        // a name that leaves the target or that Windows refuses writes
        // nothing at all.
        for (const zip::Entry& entry : entries) {
            if (!is_safe_entry_name(entry.name))
                return fmt::format("Unsafe path in archive {}: {}", archive_path, entry.name);
        }

        TempNames names;
        std::optional<Failure> stop;
        std::optional<Writers> writers;
        if (threads > 1)
            writers.emplace(archive, names, threads);

        // The folders below the target, each entered once, by name and never
        // through a link, and held open while the extraction runs: what is
        // written lands in the folder entered, whatever happens to names
        // meanwhile. Making a folder changes what earlier entries meet (a
        // file of that name), so it waits until they are all in place; a
        // folder that is already there needs no wait, since putting a file
        // in place never turns a folder into a file.
        // The target is the caller's own folder, reached as the caller
        // names it (through a link too); only below it is nothing followed.
        host::fs::create_dirs(target);
        const host::fs::Dir root(target);
        std::unordered_map<std::string, host::fs::Dir> folders;
        std::string key;
        // The folder the names lead to, or nothing when the extraction is to
        // stop (an earlier entry failed while waiting).
        const auto folder_of =
            [&](std::string_view entry_name,
                const std::vector<std::string_view>& path) -> std::optional<host::fs::Dir> {
            host::fs::Dir current = root;
            key.clear();
            for (const std::string_view name : path) {
                key += name;
                key += '\\';
                if (const auto known = folders.find(key); known != folders.end()) {
                    current = known->second;
                    continue;
                }
                host::fs::DirChild next = current.child(name, /*create=*/false);
                if (!next.dir && !next.link) {
                    if (writers) {
                        writers->drain();
                        if (writers->failed())
                            return std::nullopt;
                    }
                    next = current.child(name, /*create=*/true);
                }
                if (next.link) {
                    throw std::runtime_error(
                        fmt::format("Refusing to extract {}: {} is a link or reparse point", entry_name,
                                    host::winpath::join(current.path(), name)));
                }
                current = std::move(*next.dir);
                // Bounded, so that an archive of many folders holds no more
                // open folders than the system allows; a folder left out is
                // entered again the same way.
                if (folders.size() >= kHeldFolders)
                    folders.clear();
                folders.emplace(key, current);
            }
            return current;
        };

        for (std::size_t i = 0; i < entries.size() && !stop; ++i) {
            if (writers && writers->failed())
                break;
            const zip::Entry& entry = entries[i];
            bool go_on = true;
            auto text = failure_text([&] {
                const Place place = place_of(entry.name, entry.is_dir());
                std::optional<host::fs::Dir> folder = folder_of(entry.name, place.folders);
                if (!folder) {
                    go_on = false;
                    return;
                }
                if (entry.is_dir())
                    return;
                // A file entry whose name ends in a folder would be written
                // over that folder, which Windows refuses as it refuses
                // opening a folder as a file.
                if (names_a_folder(place.file))
                    throw host::OsError(host::ErrorKind::AccessDenied);
                std::string out(place.file);
                if (writers)
                    writers->add(i, &entry, std::move(*folder), std::move(out));
                else
                    put_in_place(*folder, write_aside(archive, entry, *folder, out, names), out);
            });
            if (text)
                stop = Failure{i, std::move(*text)};
            else if (!go_on)
                break;
        }
        if (writers) {
            writers->drain();
            if (auto f = writers->failure(); f && (!stop || f->index < stop->index))
                stop = std::move(f);
        }
        if (stop)
            return std::move(stop->text);
        return std::nullopt;
    } catch (const zip::Error& e) {
        return e.message();
    } catch (const host::OsError& e) {
        return std::string(e.what());
    }
}

}  // namespace

std::optional<std::string> extract_zip(std::string_view archive_path, std::string_view target,
                                       const ExtractOptions& options) {
    return extract_from([&] { return zip::file_source(archive_path); }, archive_path, target, options);
}

std::optional<std::string> extract_zip(host::fs::File archive, std::string_view archive_path,
                                       std::string_view target, const ExtractOptions& options) {
    return extract_from([&] { return zip::file_source(std::move(archive)); }, archive_path, target, options);
}

}  // namespace updater

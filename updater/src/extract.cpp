#include "updater/extract.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "host/fs.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "updater/zip.hpp"

namespace updater {
namespace {

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_upper(x) == ascii_upper(y);
           });
}

// Names Windows opens as devices, with or without an extension.
bool is_device_name(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view dev : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (iequals_ascii(base, dev))
            return true;
    if (base.size() >= 4 &&
        (iequals_ascii(base.substr(0, 3), "COM") || iequals_ascii(base.substr(0, 3), "LPT"))) {
        const std::string_view digit = base.substr(3);
        if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9')
            return true;
        // Superscript one, two and three count as digits too.
        for (std::string_view sup : {"\u00B9", "\u00B2", "\u00B3"})
            if (digit == sup)
                return true;
    }
    return false;
}

// A normal component Windows keeps as it is written.
bool is_windows_safe_component(std::string_view c) {
    if (c.find(':') != std::string_view::npos)
        return false;
    if (c.back() == '.' || c.back() == ' ')
        return false;
    return !is_device_name(c);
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

// Lower-cased ASCII, the way two names that Windows takes for one file meet.
std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Failure {
    std::size_t index;
    std::string text;
};

// Writes entries on a few threads; the dispatcher hands them out in
// directory order and the first failure (by entry position) wins.
class Writers {
  public:
    Writers(const zip::Archive& archive, unsigned count) : archive_(archive) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Writers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void add(std::size_t index, const zip::Entry* entry, std::string out) {
        std::unique_lock lock(mutex_);
        // A short queue keeps memory flat whatever the archive holds.
        room_.wait(lock, [&] { return queue_.size() < 2 * threads_.size(); });
        queue_.push_back({index, entry, std::move(out)});
        ++busy_;
        wake_.notify_one();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return busy_ == 0; });
    }

    void fail(std::size_t index, std::string text) {
        std::lock_guard lock(mutex_);
        if (!failure_ || index < failure_->index)
            failure_ = Failure{index, std::move(text)};
    }
    bool failed() const {
        std::lock_guard lock(mutex_);
        return failure_.has_value();
    }
    std::optional<Failure> failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    static void write_entry(const zip::Archive& archive, const zip::Entry& entry, const std::string& out) {
        archive.check_supported(entry);
        // A link already there is replaced, never written through.
        if (host::fs::type_of(out, false) == host::fs::FileType::Symlink)
            host::fs::remove_file(out);
        host::fs::File file(out, host::fs::File::Mode::Write);
        archive.read(entry, [&](std::string_view chunk) { file.write_all(chunk); });
        file.close();
    }

  private:
    struct Job {
        std::size_t index;
        const zip::Entry* entry;
        std::string out;
    };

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
            }
            if (!failed()) {
                try {
                    write_entry(archive_, *job.entry, job.out);
                } catch (const zip::Error& e) {
                    fail(job.index, e.message());
                } catch (const host::OsError& e) {
                    fail(job.index, e.what());
                } catch (const std::exception& e) {
                    fail(job.index, e.what());
                }
            }
            std::lock_guard lock(mutex_);
            if (--busy_ == 0)
                idle_.notify_all();
        }
    }

    const zip::Archive& archive_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, room_, idle_;
    std::deque<Job> queue_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    std::optional<Failure> failure_;
    std::vector<std::thread> threads_;
};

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

std::optional<std::string> extract_zip(std::string_view archive_path, std::string_view target,
                                       const ExtractOptions& options) {
    try {
        const zip::Archive archive(archive_path);
        const auto& entries = archive.entries();
        const std::size_t files =
            std::count_if(entries.begin(), entries.end(), [](const zip::Entry& e) { return !e.is_dir(); });
        const unsigned threads = writer_count(options, files);

        std::optional<Failure> stop;
        std::unordered_set<std::string> written;
        std::optional<Writers> writers;
        if (threads > 1)
            writers.emplace(archive, threads);

        for (std::size_t i = 0; i < entries.size() && !stop; ++i) {
            if (writers && writers->failed())
                break;
            const zip::Entry& entry = entries[i];
            if (!is_safe_entry_name(entry.name)) {
                stop = Failure{i, fmt::format("Unsafe path in archive {}: {}", archive_path, entry.name)};
                break;
            }
            const std::string out = host::winpath::join(target, entry.name);
            try {
                if (entry.is_dir()) {
                    host::fs::create_dirs(out);
                    continue;
                }
                if (auto parent = host::winpath::parent(out); parent && !parent->empty())
                    host::fs::create_dirs(*parent);
                if (!writers) {
                    Writers::write_entry(archive, entry, out);
                    continue;
                }
                // The same file named twice: the later entry must win, so the
                // earlier one is finished first.
                if (!written.insert(fold(out)).second)
                    writers->wait_idle();
                writers->add(i, &entry, out);
            } catch (const zip::Error& e) {
                stop = Failure{i, e.message()};
            } catch (const host::OsError& e) {
                stop = Failure{i, e.what()};
            }
        }
        if (writers) {
            writers->wait_idle();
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

}  // namespace updater

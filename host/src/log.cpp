/*
 * Filters log messages by level and hands those that pass to the installed outputs, which stamp
 * them with the time and write them to standard error or a file. The free enabled() and write() go
 * through g_sink, which holds either the installed Logger or a sink that redirect() put in front
 * of it. g_logger remembers the installed one so that ending a redirect can bring it back. While
 * g_sink is null, messages are dropped.
 */
#include "host/log.hpp"

#include "host/fs.hpp"
#include "host/text.hpp"
#include "log_stderr.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>

namespace host::log {
namespace {

class Logger final : public Sink {
  public:
    Logger(std::optional<Level> min_level, std::vector<std::unique_ptr<Output>> outputs)
        : min_level_(min_level), outputs_(std::move(outputs)) {}

    // With no minimum level nothing passes; otherwise the test relies on the enumerators rising
    // with severity.
    bool enabled(Level level) const noexcept override { return min_level_ && level >= *min_level_; }
    void write(Level level, std::string_view message) override {
        for (const auto& output : outputs_) output->write(level, message);
    }

  private:
    std::optional<Level> min_level_;
    std::vector<std::unique_ptr<Output>> outputs_;
};

// The logger is installed once and never replaced, and every sink lives until
// the process ends, so readers need no lock once they have seen a pointer.
std::atomic<Logger*> g_logger{nullptr};
std::atomic<Sink*> g_sink{nullptr};

}  // namespace

std::string_view level_text(Level level) noexcept {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        // The leading space pads the name to five characters, so the messages line up.
        case Level::Info:
            return " INFO";
        case Level::Warn:
            return " WARN";
        case Level::Error:
            return "ERROR";
    }
    return "ERROR";
}

std::string format_line(Level level, std::string_view message) {
    // The calendar of the C++ library, not the C one: no call into the system
    // beyond the clock.
    using namespace std::chrono;
    // The clock is read once for both date and time of day; two readings around midnight could
    // pair one day's date with the next day's time.
    const auto now = system_clock::now();
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{floor<microseconds>(now - day)};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} {}\n", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count(), level_text(level), message);
}

// The last directive wins: "debug,warn" gives Warn and "warn,off" gives nullopt. Case is ignored
// but blanks are not trimmed, so "warn, debug" holds the unknown piece " debug" and gives Info.
std::optional<Level> parse_filter(const std::optional<std::string>& value) {
    if (!value || !text::is_valid_utf8(*value))
        return Level::Info;
    std::optional<Level> level;  // no directive lets nothing through
    std::size_t start = 0;
    for (;;) {
        // find() gives npos for the last piece, which min() turns into the end of the text.
        const std::size_t end = std::min(value->find(',', start), value->size());
        const std::string piece = text::ascii_lower(value->substr(start, end - start));
        if (piece == "trace")
            level = Level::Trace;
        else if (piece == "debug")
            level = Level::Debug;
        else if (piece == "info")
            level = Level::Info;
        else if (piece == "warn")
            level = Level::Warn;
        else if (piece == "error")
            level = Level::Error;
        else if (piece == "off")
            level = std::nullopt;
        else if (!piece.empty())
            return Level::Info;  // one bad directive discards them all
        if (end == value->size())
            return level;
        // After a trailing comma this equals the size, which substr() still accepts; the resulting
        // empty piece is ignored.
        start = end + 1;
    }
}

void install(std::optional<Level> min_level, std::vector<std::unique_ptr<Output>> outputs) {
    auto* logger = new Logger(min_level, std::move(outputs));  // lives until the process ends
    Logger* expected = nullptr;
    // Of several racing callers one wins the exchange; a loser frees its own logger, which no
    // other thread has seen.
    if (!g_logger.compare_exchange_strong(expected, logger)) {
        delete logger;
        throw std::logic_error("a logger is already installed");
    }
    // A redirected sink stays in front; it goes back to this logger when it ends.
    Sink* no_sink = nullptr;
    g_sink.compare_exchange_strong(no_sink, logger);
}

Sink* installed_logger() noexcept {
    return g_logger.load(std::memory_order_acquire);
}

// Null ends a redirect. The sink is not owned here and must outlive its replacement, since another
// thread may already have loaded the pointer.
void redirect(Sink* sink) noexcept {
    g_sink.store(sink ? sink : installed_logger(), std::memory_order_release);
}

bool enabled(Level level) noexcept {
    const Sink* sink = g_sink.load(std::memory_order_acquire);
    return sink && sink->enabled(level);
}

void write(Level level, std::string_view message) {
    // Loaded once, so the level test and the write reach the same sink even if redirect() runs in
    // between.
    Sink* sink = g_sink.load(std::memory_order_acquire);
    if (sink && sink->enabled(level))
        sink->write(level, message);
}

namespace {

class StderrOutput final : public Output {
  public:
    void write(Level level, std::string_view message) override {
        detail::write_stderr(format_line(level, message));
    }
};

class FileOutput final : public Output {
  public:
    explicit FileOutput(std::string_view path) : path_(path), file_(path, fs::File::Mode::Append) {}

    void write(Level level, std::string_view message) override {
        const std::string line = format_line(level, message);
        std::string failure;
        {
            // Keeps lines from several threads from mixing in the file.
            std::lock_guard lock(mutex_);
            try {
                file_.write_all(line);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        // Reported after the lock is released, and directly to standard error: going through the
        // logger would lead back to this output.
        if (!failure.empty())
            detail::write_stderr(
                fmt::format("Failed to write a line to the log file {}: {}\n", path_, failure));
    }

  private:
    std::string path_;
    std::mutex mutex_;
    fs::File file_;
};

}  // namespace

std::unique_ptr<Output> stderr_output() {
    detail::prepare_stderr();
    return std::make_unique<StderrOutput>();
}

std::unique_ptr<Output> file_output(std::string_view path) {
    return std::make_unique<FileOutput>(path);
}

}  // namespace host::log

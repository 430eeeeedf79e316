#include "host/log.hpp"

#include "host/text.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace host::log {
namespace {

struct Logger {
    std::optional<Level> min_level;
    std::vector<std::unique_ptr<Output>> outputs;
};

// The logger is installed once and never replaced, so readers need no lock
// once they have seen the pointer.
std::atomic<Logger*> g_logger{nullptr};

std::mutex g_capture_mutex;
std::vector<Capture::Event>* g_capture = nullptr;
std::atomic<bool> g_capturing{false};

}  // namespace

std::string_view level_text(Level level) noexcept {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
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
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto secs = time_point_cast<seconds>(now);
    const auto micros = duration_cast<microseconds>(now - secs).count();
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros, level_text(level), message);
}

std::optional<Level> parse_filter(const std::optional<std::string>& value) {
    if (!value || !text::is_valid_utf8(*value))
        return Level::Info;
    std::optional<Level> level;  // no directive lets nothing through
    std::size_t start = 0;
    for (;;) {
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
        start = end + 1;
    }
}

void install(std::optional<Level> min_level, std::vector<std::unique_ptr<Output>> outputs) {
    auto* logger = new Logger{min_level, std::move(outputs)};  // lives until the process ends
    Logger* expected = nullptr;
    if (!g_logger.compare_exchange_strong(expected, logger)) {
        delete logger;
        throw std::logic_error("a logger is already installed");
    }
}

bool enabled(Level level) noexcept {
    if (g_capturing.load(std::memory_order_relaxed))
        return true;
    const Logger* logger = g_logger.load(std::memory_order_acquire);
    return logger && logger->min_level && level >= *logger->min_level;
}

void write(Level level, std::string_view message) {
    if (g_capturing.load(std::memory_order_relaxed)) {
        std::lock_guard lock(g_capture_mutex);
        if (g_capture)
            g_capture->push_back({level, std::string(message)});
    }
    const Logger* logger = g_logger.load(std::memory_order_acquire);
    if (!logger || !logger->min_level || level < *logger->min_level)
        return;
    for (const auto& output : logger->outputs) output->write(level, message);
}

Capture::Capture() {
    std::lock_guard lock(g_capture_mutex);
    if (g_capture)
        throw std::logic_error("only one log capture at a time");
    g_capture = new std::vector<Event>;
    g_capturing = true;
}

Capture::~Capture() {
    std::lock_guard lock(g_capture_mutex);
    g_capturing = false;
    delete g_capture;
    g_capture = nullptr;
}

std::vector<Capture::Event> Capture::events() const {
    std::lock_guard lock(g_capture_mutex);
    return *g_capture;
}

bool Capture::contains(Level level, std::string_view message) const {
    std::lock_guard lock(g_capture_mutex);
    for (const auto& e : *g_capture)
        if (e.level == level && e.message == message)
            return true;
    return false;
}

}  // namespace host::log

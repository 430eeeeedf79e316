#pragma once
// The process-wide logger. Until a logger is installed every event is dropped.
// Each event becomes one line: UTC time with microseconds, the level padded to
// five characters, the message.
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view level_text(Level level) noexcept;

// "2025-01-06T12:34:56.123456Z  INFO message\n" for the current time.
std::string format_line(Level level, std::string_view message);

// A line-oriented destination. write() gets the whole line at once.
class Output {
  public:
    virtual ~Output() = default;
    virtual void write(Level level, std::string_view message) = 0;
};

// The level filter from the log-filter variable's value: a comma-separated
// list of bare level names ("trace", "debug", "info", "warn", "error", "off",
// in any letter case; empty pieces are skipped; a later name overrides an
// earlier one). Unset, not valid UTF-8, or any piece that is not a level name:
// Info. The empty text, "off", or only empty pieces: nothing (no event passes).
std::optional<Level> parse_filter(const std::optional<std::string>& value);

// Writes every line to standard error with one write. Creating it makes a
// broken pipe on standard error lose lines instead of ending the process
// (SIGPIPE is ignored from then on).
std::unique_ptr<Output> stderr_output();

// Appends every line to the file (Windows path), opened now for appending and
// created when missing; each line is one write at the end of the file, under
// a lock. A failed write loses that line and puts one notice on standard
// error. Throws host::OsError when the file cannot be opened.
std::unique_ptr<Output> file_output(std::string_view path);

// Installs the process-wide logger: events at `min_level` or above go to every
// output, in order. `min_level` empty lets no event through.
// Throws std::logic_error when a logger is installed already.
void install(std::optional<Level> min_level, std::vector<std::unique_ptr<Output>> outputs);

// Where events go: the logger install() makes, or for a while a recorder a
// test library puts in front of it.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level) const noexcept = 0;
    virtual void write(Level level, std::string_view message) = 0;
};

// The logger install() made; nothing before.
Sink* installed_logger() noexcept;

// Sends every event to `sink` (kept by the caller, alive until the process
// ends) in place of the installed logger; null goes back to that logger.
void redirect(Sink* sink) noexcept;

bool enabled(Level level) noexcept;
void write(Level level, std::string_view message);

template <class... A>
void emit(Level level, fmt::format_string<A...> f, A&&... args) {
    if (enabled(level))
        write(level, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void trace(fmt::format_string<A...> f, A&&... a) {
    emit(Level::Trace, f, std::forward<A>(a)...);
}
template <class... A>
void debug(fmt::format_string<A...> f, A&&... a) {
    emit(Level::Debug, f, std::forward<A>(a)...);
}
template <class... A>
void info(fmt::format_string<A...> f, A&&... a) {
    emit(Level::Info, f, std::forward<A>(a)...);
}
template <class... A>
void warn(fmt::format_string<A...> f, A&&... a) {
    emit(Level::Warn, f, std::forward<A>(a)...);
}
template <class... A>
void error(fmt::format_string<A...> f, A&&... a) {
    emit(Level::Error, f, std::forward<A>(a)...);
}

}  // namespace host::log

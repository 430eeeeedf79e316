#pragma once
// What the taskkill stand-ins of both platforms accept and refuse: the
// product's own call `taskkill /PID <n> [/T] /F`, options in any letter case
// with "/" or "-", and nothing that could end more than the one process (and
// its tree) asked for.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace standins::taskkill {

struct Request {
    std::string pid_text;  // as given, for the messages
    std::uint64_t pid = 0;
    bool tree = false;  // /T
};

// Nothing (after writing the usage line to standard error) when the
// arguments are not the product's shape: one /PID with a decimal number, /F.
std::optional<Request> parse(std::span<const std::string_view> args);

// Whether the stand-in refuses to end `pid`: 0 and 1 (the idle process,
// init), anything above INT32_MAX (kill(2) would read it as a process group)
// and the stand-in itself. Writes the refusal to standard error.
bool refused(const Request& request, std::uint64_t own_pid);

// The exit codes and lines both platforms write.
inline constexpr int kUsage = 1;
inline constexpr int kNotFound = 128;
void report_not_found(std::uint64_t pid);
void report_ended(std::uint64_t pid);
void report_child_ended(std::uint64_t child, std::uint64_t parent);
void report_not_ended(std::uint64_t pid);

// One row of a process snapshot.
struct Link {
    std::uint64_t pid = 0;
    std::uint64_t parent = 0;
};

// Everything below `root` in one snapshot, each once, never `root` itself:
// taken before anything is ended, while the parent links still lead to it.
std::vector<std::uint64_t> descendants(std::uint64_t root, std::span<const Link> snapshot);

}  // namespace standins::taskkill

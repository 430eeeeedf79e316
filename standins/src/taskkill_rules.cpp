/*
 * Parses taskkill arguments into a Request, decides which process ids are off limits, words the
 * result messages and works out the descendants of a process from parent links. Nothing here ends
 * a process: parse and refused judge the request, and descendants works only on the snapshot
 * handed to it. Success messages go to standard output, errors to standard error.
 */
#include "standins/taskkill_rules.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace standins::taskkill {
namespace {

// The name must be given in upper case with a leading slash, since only the argument's letters are
// folded; "-pid" matches "/PID".
bool option_is(std::string_view arg, std::string_view name) {
    if (arg.size() != name.size() || (arg[0] != '/' && arg[0] != '-'))
        return false;
    for (std::size_t i = 1; i < arg.size(); ++i) {
        const char c = arg[i] >= 'a' && arg[i] <= 'z' ? static_cast<char>(arg[i] - 'a' + 'A') : arg[i];
        if (c != name[i])
            return false;
    }
    return true;
}

// The whole text must be digits: "12a", "+5", an empty text and a number beyond 64 bits all give
// nothing.
std::optional<std::uint64_t> parse_pid(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || err != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Returning nullopt lets parse print the message and fail in one statement.
std::nullopt_t usage() {
    std::fputs("ERROR: Invalid syntax. Expected: TASKKILL /PID processid [/T] /F\n", stderr);
    return std::nullopt;
}

}  // namespace

std::optional<Request> parse(std::span<const std::string_view> args) {
    std::optional<std::string_view> pid_text;
    bool tree = false;
    bool force = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A /PID with nothing after it fails this test, matches no other option and ends in the
        // usage error.
        if (option_is(arg, "/PID") && i + 1 < args.size()) {
            // A second /PID is an error; it does not replace the first.
            if (pid_text)
                return usage();
            pid_text = args[++i];
        } else if (option_is(arg, "/T")) {
            tree = true;
        } else if (option_is(arg, "/F")) {
            force = true;
        } else {
            return usage();
        }
    }
    // /F is compulsory, so a request without it never gets as far as a Request.
    if (!pid_text || !force)
        return usage();
    const auto number = parse_pid(*pid_text);
    if (!number)
        return usage();
    // The id is kept as typed too, so that refused can repeat "007" and not 7.
    return Request{std::string(*pid_text), *number, tree};
}

// Ids 0 and 1, the caller's own id and anything above 2147483647, which would not fit a signed
// 32-bit id, are refused. The message is printed here, so the caller need not add one.
bool refused(const Request& request, std::uint64_t own_pid) {
    const bool refuse = request.pid <= 1 ||
                        request.pid > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
                        request.pid == own_pid;
    if (refuse)
        std::fprintf(stderr, "ERROR: The process with PID %s could not be terminated.\nReason: refused.\n",
                     request.pid_text.c_str());
    return refuse;
}

void report_not_found(std::uint64_t pid) {
    std::fprintf(stderr, "ERROR: The process \"%llu\" not found.\n", static_cast<unsigned long long>(pid));
}

void report_ended(std::uint64_t pid) {
    std::printf("SUCCESS: The process with PID %llu has been terminated.\n",
                static_cast<unsigned long long>(pid));
}

void report_child_ended(std::uint64_t child, std::uint64_t parent) {
    std::printf("SUCCESS: The process with PID %llu (child process of PID %llu) has been terminated.\n",
                static_cast<unsigned long long>(child), static_cast<unsigned long long>(parent));
}

void report_not_ended(std::uint64_t pid) {
    std::fprintf(stderr, "ERROR: The process with PID %llu could not be terminated.\n",
                 static_cast<unsigned long long>(pid));
}

// Walks the links from root with a stack of parents still to be searched. With 11 under 10 and 12
// under 11, root 10 gives 11, 12; a parent is listed before its own children, and root itself is
// left out.
std::vector<std::uint64_t> descendants(std::uint64_t root, std::span<const Link> snapshot) {
    std::vector<std::uint64_t> found;
    std::vector<std::uint64_t> pending{root};
    while (!pending.empty()) {
        const std::uint64_t parent = pending.back();
        pending.pop_back();
        for (const auto& link : snapshot) {
            // Skipping root and ids already found keeps the loop finite when parent links form a
            // circle.
            if (link.parent != parent || link.pid == root || link.pid == parent ||
                std::find(found.begin(), found.end(), link.pid) != found.end())
                continue;
            found.push_back(link.pid);
            pending.push_back(link.pid);
        }
    }
    return found;
}

}  // namespace standins::taskkill

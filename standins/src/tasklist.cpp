/*
 * Answers a tasklist call from a process list passed in and returns exit code, output and error
 * text without printing anything. The arguments become a list of filters first, and any bad
 * argument ends the call before a row is made. Each process that passes all the filters then
 * becomes one fixed-width row, with the heading put on top unless it was switched off.
 */
#include "standins/tasklist.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "host/text.hpp"

namespace standins::tasklist {
namespace {

using Filter = std::function<bool(const Process&)>;

// "PID eq 42", "IMAGENAME ne x.exe": nothing for any other filter.
std::optional<Filter> parse_filter(const std::string& text) {
    // "PID eq 42" is cut at the blanks at 3 and 6 into "pid", "eq" and "42". Two blanks before the
    // operator would give an empty operator, which is refused.
    const auto first = text.find(' ');
    const auto second = first == std::string::npos ? std::string::npos : text.find(' ', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const std::string field = host::text::to_lower(text.substr(0, first));
    const std::string op = host::text::to_lower(text.substr(first + 1, second - first - 1));
    std::string value = text.substr(second + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (op != "eq" && op != "ne")
        return std::nullopt;
    // One flag serves both operators: comparing the match with it turns the answer round for "ne".
    const bool equal = op == "eq";
    if (field == "pid") {
        std::uint32_t pid = 0;
        const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), pid);
        // The value must be a whole number that fits 32 bits; "42x" makes the filter unrecognized.
        if (value.empty() || err != std::errc() || end != value.data() + value.size())
            return std::nullopt;
        // Captured by value, since the filter is called after these locals are gone.
        return Filter([=](const Process& p) { return (p.pid == pid) == equal; });
    }
    if (field == "imagename") {
        // The name is the rest of the filter, blanks included.
        const std::string name = host::text::to_lower(value);
        return Filter([=](const Process& p) { return (host::text::to_lower(p.name) == name) == equal; });
    }
    return std::nullopt;
}

std::string thousands(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one with 6
        // and with 3 left, giving 1,234,567. The test on i keeps 123 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string row_text(const Process& p) {
    char line[256];
    // The widths 25, 8, 16, 11 and 12 match the heading's rulers, so change both together. A
    // longer name is cut to 25 bytes here, while filters compare the full name.
    std::snprintf(line, sizeof line, "%-25.25s %8lu %-16s %11lu %12s\r\n", p.name.c_str(),
                  static_cast<unsigned long>(p.pid), p.session ? "Console" : "Services",
                  static_cast<unsigned long>(p.session), (thousands(p.working_set_kib) + " K").c_str());
    return line;
}

}  // namespace

Result run(std::span<const std::string> args, std::span<const Process> processes) {
    std::vector<Filter> filters;
    bool header = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string option = host::text::to_lower(args[i]);
        // A filter option in last place has no value and falls through to the invalid argument
        // error.
        if ((option == "/fi" || option == "-fi") && i + 1 < args.size()) {
            auto filter = parse_filter(args[++i]);
            if (!filter)
                return {1, {}, "ERROR: The search filter cannot be recognized.\r\n"};
            filters.push_back(std::move(*filter));
        } else if (option == "/nh" || option == "-nh") {
            header = false;
        } else {
            return {
                1,
                {},
                "ERROR: Invalid argument/option - '" + args[i] + "'.\r\nType \"TASKLIST /?\" for usage.\r\n"};
        }
    }
    std::string rows;
    for (const auto& p : processes) {
        // With no filters all_of is true, so every process is listed.
        if (std::all_of(filters.begin(), filters.end(), [&](const Filter& f) { return f(p); }))
            rows += row_text(p);
    }
    // Finding nothing is still exit code 0, with the notice on the output side even when the
    // heading is off.
    if (rows.empty())
        return {0, "INFO: No tasks are running which match the specified criteria.\r\n", {}};
    if (!header)
        return {0, rows, {}};
    return {0,
            "\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
            "========================= ======== ================ =========== ============\r\n" +
                rows,
            {}};
}

}  // namespace standins::tasklist

// The Windows build of a tasklist stand-in (Wine's own lists nothing): the
// table form, optionally filtered by `/FI "PID eq|ne N"` and
// `/FI "IMAGENAME eq|ne name"` (several filters must all hold), `/NH` without
// the header. The self-delete script's wait loop runs
// `tasklist /FI "PID eq N" | find "N"`: a running process shows as its row,
// an ended one as the "no tasks" notice, which holds no digit.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console.hpp"
#include "host/text.hpp"
#include "wide.hpp"

namespace {

using host::win32::Handle;

// Holds just what the filters test. Session and memory use are asked for later, in row_text, so
// processes that are filtered out cost no extra calls.
struct Row {
    DWORD pid = 0;
    std::string image;
};

using Filter = std::function<bool(const Row&)>;

int invalid(const std::string& arg) {
    std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\r\nType \"TASKLIST /?\" for usage.\r\n",
                 arg.c_str());
    return 1;
}

// "PID eq 42", "IMAGENAME ne x.exe": nothing for any other filter.
std::optional<Filter> parse_filter(const std::string& text) {
    // Only the first two spaces split the text, so a value may hold spaces itself: "IMAGENAME eq
    // my app.exe" gives "imagename", "eq" and "my app.exe".
    const auto first = text.find(' ');
    const auto second = first == std::string::npos ? std::string::npos : text.find(' ', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const std::string field = host::text::to_lower(text.substr(0, first));
    const std::string op = host::text::to_lower(text.substr(first + 1, second - first - 1));
    // Extra spaces are dropped ahead of the value alone. A doubled space after the field leaves an
    // empty op, and the filter is rejected.
    std::string value = text.substr(second + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (op != "eq" && op != "ne")
        return std::nullopt;
    const bool equal = op == "eq";
    if (field == "pid") {
        DWORD pid = 0;
        // The whole value must be digits that fit a DWORD: "42x" stops short of the end and "-1"
        // does not parse, so both are rejected.
        const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), pid);
        if (value.empty() || err != std::errc() || end != value.data() + value.size())
            return std::nullopt;
        // Comparing the match with `equal` serves both operators. For "PID ne 42", row 42 gives
        // true == false and is dropped, while row 7 gives false == false and stays.
        return Filter([=](const Row& row) { return (row.pid == pid) == equal; });
    }
    if (field == "imagename") {
        const std::string name = host::text::to_lower(value);
        return Filter([=](const Row& row) { return (host::text::to_lower(row.image) == name) == equal; });
    }
    return std::nullopt;
}

// A comma goes before a digit when the count of digits still to write is a multiple of three:
// 1234567 gets one at six and at three left, giving 1,234,567. The i > 0 test keeps 123 from
// starting with a comma.
std::string thousands(unsigned long long value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string row_text(const Row& row) {
    DWORD session = 0;
    ::ProcessIdToSessionId(row.pid, &session);
    // Stays 0 when the process cannot be opened or measured, for instance because it ended after
    // the snapshot; the row is still printed, with "0 K".
    unsigned long long kib = 0;
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.pid));
    PROCESS_MEMORY_COUNTERS memory{};
    if (process && ::GetProcessMemoryInfo(process.get(), &memory, sizeof memory))
        kib = memory.WorkingSetSize / 1024;
    char line[256];
    // The widths match the header's columns. An image name over 25 bytes is cut here to keep them
    // aligned, though the filter compared the full name.
    std::snprintf(line, sizeof line, "%-25.25s %8lu %-16s %11lu %12s\r\n", row.image.c_str(),
                  static_cast<unsigned long>(row.pid), session ? "Console" : "Services",
                  static_cast<unsigned long>(session), (thousands(kib) + " K").c_str());
    return line;
}

}  // namespace

int main() {
    const auto args = standins::win32::arguments();
    std::vector<Filter> filters;
    bool header = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string option = host::text::to_lower(args[i]);
        // A /FI that comes last has no value to take, so it falls through to the invalid-argument
        // branch.
        if ((option == "/fi" || option == "-fi") && i + 1 < args.size()) {
            auto filter = parse_filter(args[++i]);
            if (!filter) {
                std::fputs("ERROR: The search filter cannot be recognized.\r\n", stderr);
                return 1;
            }
            filters.push_back(std::move(*filter));
        } else if (option == "/nh" || option == "-nh") {
            header = false;
        } else {
            return invalid(args[i]);
        }
    }

    std::vector<Row> rows;
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Toolhelp32 requires the size to be set before the first call; without it Process32FirstW
    // fails and no process is listed.
    entry.dwSize = sizeof entry;
    for (BOOL more = snapshot && ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        Row row{entry.th32ProcessID, host::win32::narrow(entry.szExeFile)};
        // Over an empty filter list all_of is true, so a run without /FI lists every process in
        // the snapshot.
        if (std::all_of(filters.begin(), filters.end(), [&](const Filter& f) { return f(row); }))
            rows.push_back(std::move(row));
    }
    // The notice goes to stdout with exit code 0, so a caller has to tell "none" from "some" by
    // the text and not by the exit code.
    if (rows.empty()) {
        std::fputs("INFO: No tasks are running which match the specified criteria.\r\n", stdout);
        return 0;
    }
    std::string out;
    if (header)
        out +=
            "\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
            "========================= ======== ================ =========== ============\r\n";
    for (const auto& row : rows) out += row_text(row);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

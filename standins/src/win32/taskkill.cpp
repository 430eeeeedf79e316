// The Windows build of the taskkill stand-in: `taskkill /PID <n> [/T] /F`,
// with /T ending the descendants found in one Toolhelp32 snapshot taken before
// anything ends (Wine's own taskkill has no /T). A parent id on Windows is
// only a number: a process started before the one it names as parent is not
// that process's child but the heir of a reused id, and is left alone.
#include <windows.h>

#include <tlhelp32.h>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "console.hpp"
#include "host/wide.hpp"
#include "standins/taskkill_rules.hpp"

namespace {

namespace tk = standins::taskkill;
using host::win32::Handle;

std::optional<ULONGLONG> start_time(DWORD pid) {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!process || !::GetProcessTimes(process.get(), &created, &ended, &kernel, &user))
        return std::nullopt;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::vector<tk::Link> snapshot() {
    std::vector<tk::Link> links;
    Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return links;
    std::map<DWORD, std::optional<ULONGLONG>> started;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snap.get(), &entry); more;
         more = ::Process32NextW(snap.get(), &entry)) {
        started[entry.th32ProcessID] = start_time(entry.th32ProcessID);
        links.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    }
    std::erase_if(links, [&](const tk::Link& link) {
        const auto parent = started.find(static_cast<DWORD>(link.parent));
        const auto child = started.find(static_cast<DWORD>(link.pid));
        if (parent == started.end() || !parent->second || !child->second)
            return false;
        return *child->second < *parent->second;
    });
    return links;
}

// TerminateProcess with exit code 1, as taskkill /F ends a process.
bool end(DWORD pid) {
    Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    return process && ::TerminateProcess(process.get(), 1);
}

}  // namespace

int main() {
    const auto text = standins::win32::arguments();
    const std::vector<std::string_view> args(text.begin(), text.end());
    const auto request = tk::parse(args);
    if (!request)
        return tk::kUsage;
    const std::uint64_t own = ::GetCurrentProcessId();
    if (tk::refused(*request, own))
        return 1;
    const auto pid = static_cast<DWORD>(request->pid);
    {
        Handle probe(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!probe && ::GetLastError() == ERROR_INVALID_PARAMETER) {
            tk::report_not_found(request->pid);
            return tk::kNotFound;
        }
    }
    const std::vector<std::uint64_t> tree =
        request->tree ? tk::descendants(request->pid, snapshot()) : std::vector<std::uint64_t>{};
    int code = 0;
    if (end(pid)) {
        tk::report_ended(request->pid);
    } else {
        tk::report_not_ended(request->pid);
        code = 1;
    }
    for (const std::uint64_t child : tree) {
        if (child == own)
            continue;
        if (end(static_cast<DWORD>(child)))
            tk::report_child_ended(child, request->pid);
    }
    return code;
}

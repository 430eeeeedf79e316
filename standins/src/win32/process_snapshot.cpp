// The process snapshot from Toolhelp32, each process's full image path asked
// for separately (QueryFullProcessImageNameW), as Win32_Process's
// ExecutablePath gives it, with its session and working set; empty or 0 for
// a process that cannot be opened.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>

#include "host/wide.hpp"
#include "standins/process_snapshot.hpp"

namespace standins {
namespace {

std::string image_path(HANDLE process) {
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!process || !::QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
        return {};
    buffer.resize(size);
    return host::win32::narrow(buffer);
}

}  // namespace

std::vector<Process> all_processes() {
    std::vector<Process> list;
    host::win32::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return list;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        const DWORD pid = entry.th32ProcessID;
        host::win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        Process row;
        row.pid = pid;
        row.parent_pid = entry.th32ParentProcessID;
        row.name = host::win32::narrow(entry.szExeFile);
        row.path = image_path(process.get());
        DWORD session = 0;
        if (::ProcessIdToSessionId(pid, &session))
            row.session = session;
        PROCESS_MEMORY_COUNTERS memory{};
        if (process && ::GetProcessMemoryInfo(process.get(), &memory, sizeof memory))
            row.working_set_kib = memory.WorkingSetSize / 1024;
        list.push_back(std::move(row));
    }
    std::sort(list.begin(), list.end(), [](const Process& a, const Process& b) { return a.pid < b.pid; });
    return list;
}

}  // namespace standins

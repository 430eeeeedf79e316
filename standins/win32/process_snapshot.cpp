// The process snapshot from Toolhelp32, each process's full image path asked
// for separately (QueryFullProcessImageNameW), as Win32_Process's
// ExecutablePath gives it; empty for a process that cannot be opened.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>

#include "process_snapshot.hpp"
#include "wide.hpp"

namespace host::powershell_standin {
namespace {

std::string image_path(DWORD pid) {
    host::win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return {};
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size))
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
        list.push_back({entry.th32ProcessID, entry.th32ParentProcessID, host::win32::narrow(entry.szExeFile),
                        image_path(entry.th32ProcessID)});
    }
    std::sort(list.begin(), list.end(), [](const Process& a, const Process& b) { return a.pid < b.pid; });
    return list;
}

}  // namespace host::powershell_standin

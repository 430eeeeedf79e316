// A small Windows program the Win32 backend's process tests start:
//   win32_child args          each argument (as CommandLineToArgvW splits the
//                             command line) on a line of its own, UTF-8
//   win32_child env NAME      the variable's value, or "<unset>"
//   win32_child cwd           the current folder
//   win32_child exit N        ends with exit code N
//   win32_child streams N     N bytes of 'o' on standard output and of 'e' on
//                             standard error, interleaved (both pipes must
//                             be drained at once)
//   win32_child sleep MS      sleeps, then exits 0
//   win32_child hold MS       starts "win32_child sleep MS" with its own
//                             standard handles, prints "started <its pid>"
//                             and exits 0 (the pipes stay open while the
//                             other one runs)
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void put(HANDLE to, const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                          nullptr);
    DWORD written = 0;
    ::WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (argc < 2)
        return 2;
    const std::wstring mode = argv[1];
    if (mode == L"args") {
        for (int i = 2; i < argc; ++i) put(out, std::wstring(argv[i]) + L"\n");
        return 0;
    }
    if (mode == L"env" && argc == 3) {
        wchar_t value[32768];
        const DWORD n = ::GetEnvironmentVariableW(argv[2], value, 32768);
        put(out, n ? std::wstring(value, n) : std::wstring(L"<unset>"));
        return 0;
    }
    if (mode == L"cwd") {
        wchar_t folder[MAX_PATH * 4];
        const DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
        put(out, std::wstring(folder, n));
        return 0;
    }
    if (mode == L"exit" && argc == 3)
        return std::wcstol(argv[2], nullptr, 10);
    if (mode == L"streams" && argc == 3) {
        const long total = std::wcstol(argv[2], nullptr, 10);
        const std::string o(4096, 'o'), e(4096, 'e');
        for (long done = 0; done < total; done += 4096) {
            DWORD written = 0;
            const DWORD n = static_cast<DWORD>(total - done < 4096 ? total - done : 4096);
            ::WriteFile(out, o.data(), n, &written, nullptr);
            ::WriteFile(err, e.data(), n, &written, nullptr);
        }
        return 0;
    }
    if (mode == L"sleep" && argc == 3) {
        ::Sleep(static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10)));
        return 0;
    }
    if (mode == L"hold" && argc == 3) {
        std::wstring line = L"\"" + std::wstring(argv[0]) + L"\" sleep " + argv[2];
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &info))
            return 3;
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        put(out, L"started " + std::to_wstring(info.dwProcessId) + L"\n");
        return 0;
    }
    return 2;
}

// A stand-in for a portable CPython on Windows, for the Python runtime's
// tests under Wine. It answers the runtime's three calls:
//   -c <script>             prints a version (exit 3 when a file "broken" lies beside it)
//   -m venv <folder>        copies itself to <folder>\Scripts\python.exe
//                           (exit 4 when a file "no-venv" lies beside it)
//   -m pip <args...>        appends its arguments to "pip.log" beside it
// Wide calls throughout: the test's folders hold characters of no code page.
#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>

namespace {

std::wstring own_folder() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\'));
}

bool beside(const wchar_t* name) {
    return ::GetFileAttributesW((own_folder() + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void write_err(const char* text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
                nullptr);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc >= 3 && std::wstring(argv[1]) == L"-c") {
        if (beside(L"broken"))
            return 3;
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "3.12.8\n", 7, &written, nullptr);
        return 0;
    }
    if (argc == 4 && std::wstring(argv[1]) == L"-m" && std::wstring(argv[2]) == L"venv") {
        if (beside(L"no-venv")) {
            write_err("venv is broken\n");
            return 4;
        }
        const std::wstring folder = argv[3];
        ::CreateDirectoryW(folder.c_str(), nullptr);
        ::CreateDirectoryW((folder + L"\\Scripts").c_str(), nullptr);
        wchar_t self[32768];
        ::GetModuleFileNameW(nullptr, self, 32768);
        return ::CopyFileW(self, (folder + L"\\Scripts\\python.exe").c_str(), FALSE) ? 0 : 5;
    }
    if (argc >= 3 && std::wstring(argv[1]) == L"-m" && std::wstring(argv[2]) == L"pip") {
        std::wstring line;
        for (int i = 1; i < argc; ++i) line += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
        line += L"\n";
        HANDLE log = ::CreateFileW((own_folder() + L"\\pip.log").c_str(), FILE_APPEND_DATA, 0, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        ::WriteFile(log, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
        ::CloseHandle(log);
        return 0;
    }
    write_err("fake python: unexpected arguments\n");
    return 2;
}

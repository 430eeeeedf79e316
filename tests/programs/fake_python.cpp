// python.exe of the fake portable Python for the Windows tests: answers the
// install's version probe, makes a virtual environment (a folder whose
// Scripts\python.exe is a copy of this program) and lets the package-
// installer upgrade succeed without doing anything. Anything else fails.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

int make_environment(const std::wstring& folder) {
    const std::wstring scripts = folder + L"\\Scripts";
    CreateDirectoryW(folder.c_str(), nullptr);
    if (!CreateDirectoryW(scripts.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "Error: cannot create %ls (%lu)\n", scripts.c_str(), GetLastError());
        return 1;
    }
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (length == 0 || length >= std::size(self))
        return 1;
    if (!CopyFileW(self, (scripts + L"\\python.exe").c_str(), FALSE)) {
        std::fprintf(stderr, "Error: cannot copy the interpreter (%lu)\n", GetLastError());
        return 1;
    }
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args)
        return 2;
    const auto arg = [&](int i) { return i < count ? std::wstring(args[i]) : std::wstring(); };
    int code = 2;
    if (arg(1) == L"-c") {
        std::puts("3.12.8");
        code = 0;
    } else if (arg(1) == L"-m" && arg(2) == L"venv" && count == 4) {
        code = make_environment(arg(3));
    } else if (arg(1) == L"-m" && arg(2) == L"pip") {
        code = 0;
    } else {
        std::fputs("fake python: unsupported command line\n", stderr);
    }
    LocalFree(args);
    return code;
}

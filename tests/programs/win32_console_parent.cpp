// A console program in the place of a user's command prompt: started on a
// console of its own, it runs another program there the way a prompt does
// (no redirection, no inherited handles) and reports what that left behind.
//   win32_console_parent <code page> <report file> <command line> [<output file>]
// Sets the console's output code page, runs the command line (ended when it
// has not finished within 120 s) with, when an output file is named, its
// standard output and error redirected there, as `> file 2>&1` would, then
// writes the report file in UTF-8:
//   stdio console|other   whether its own standard handles were the console's
//   exit <code>|timeout   how the program ended
//   cp <code page>        the console's output code page afterwards
// followed by the screen buffer's lines down to the cursor, each without the
// blanks at its end.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

bool is_console(DWORD id) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(id), &mode) != 0;
}

std::wstring run(std::wstring line, const wchar_t* output) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (output) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        file = ::CreateFileW(output, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return L"no output file " + std::to_wstring(::GetLastError());
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = startup.hStdError = file;
    }
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, output != nullptr, 0,
                                          nullptr, nullptr, &startup, &process);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    if (!started)
        return L"not started " + std::to_wstring(::GetLastError());
    std::wstring outcome;
    if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, 120000);
        outcome = L"timeout";
    } else {
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        outcome = std::to_wstring(code);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return outcome;
}

std::vector<std::wstring> screen_lines() {
    std::vector<std::wstring> lines;
    const HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (out == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(out, &info))
        return {L"<no screen buffer>"};
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read);
        std::wstring text = row.substr(0, read);
        text.erase(text.find_last_not_of(L' ') + 1);
        lines.push_back(text);
    }
    // The cursor stands on an empty line after the last one written.
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ::CloseHandle(out);
    return lines;
}

bool write_report(const wchar_t* path, const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                          nullptr);
    const HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    ::CloseHandle(file);
    return ok;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc != 4 && argc != 5)
        return 2;
    const bool console =
        is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE) && is_console(STD_ERROR_HANDLE);
    ::SetConsoleOutputCP(static_cast<UINT>(std::wcstoul(argv[1], nullptr, 10)));
    std::wstring report = std::wstring(L"stdio ") + (console ? L"console" : L"other") + L"\n";
    report += L"exit " + run(argv[3], argc == 5 ? argv[4] : nullptr) + L"\n";
    report += L"cp " + std::to_wstring(::GetConsoleOutputCP()) + L"\n";
    for (const auto& line : screen_lines()) report += line + L"\n";
    return write_report(argv[2], report) ? 0 : 3;
}

// A small program the process contract tests start, built for Linux and for
// Windows, so that one test reads the same on both:
//   host_child args           each argument (on Windows as CommandLineToArgvW
//                             splits the command line) on a line of its own,
//                             UTF-8
//   host_child name           the program-name entry of its argument list
//   host_child env NAME       the variable's value, or "<unset>"
//   host_child cwd            the current folder, in native form
//   host_child input          what standard input holds, to its end
//   host_child exit N         ends with exit code N, after "out" on standard
//                             output and "err" on standard error
//   host_child streams N      N bytes of 'o' on standard output and of 'e' on
//                             standard error, interleaved (both pipes must be
//                             drained at once)
//   host_child sleep MS       sleeps, then exits 0
//   host_child write PATH     writes "done" into the file PATH (native form),
//                             through a temporary name, so that the file
//                             appears whole
//   host_child hold MS        starts "host_child sleep MS" with its own
//                             standard output and error, prints "started
//                             <its pid>" and exits 0 (the pipes stay open
//                             while the other one runs)
#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace {

#ifdef _WIN32
std::string utf8(const wchar_t* text, int length = -1) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (length < 0 && !out.empty())
        out.pop_back();
    return out;
}

std::wstring wide(const std::string& text) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}
#endif

// The arguments as UTF-8: the command line as the system splits it on
// Windows, the argument list elsewhere.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(utf8(list[i]));
    ::LocalFree(list);
    return out;
#else
    return {argv, argv + argc};
#endif
}

std::optional<std::string> variable(const std::string& name) {
#ifdef _WIN32
    std::wstring value(32768, L'\0');
    ::SetLastError(0);
    const DWORD n = ::GetEnvironmentVariableW(wide(name).c_str(), value.data(), 32768);
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    return utf8(value.data(), static_cast<int>(n));
#else
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

// Writes everything, unbuffered: the streams test counts on the two pipes
// filling in turn.
void put(std::FILE* to, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), to);
    std::fflush(to);
}

long number(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

// Starts this program again as "host_child sleep MS" with this process's
// standard streams; its process id, or 0.
unsigned long start_sleeper(const std::string& ms) {
#ifdef _WIN32
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring line = L"\"" + self + L"\" sleep " + wide(ms);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return 0;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return info.dwProcessId;
#else
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string mode = "sleep", wait = ms;
    char* argv[] = {program.data(), mode.data(), wait.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return 0;
    return static_cast<unsigned long>(pid);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes go out as they are, no line feed turned into CR LF.
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
#endif
    const auto args = arguments(argc, argv);
    if (args.size() < 2)
        return 2;
    const std::string& mode = args[1];
    if (mode == "args") {
        for (std::size_t i = 2; i < args.size(); ++i) put(stdout, args[i] + "\n");
        return 0;
    }
    if (mode == "name") {
        put(stdout, args[0] + "\n");
        return 0;
    }
    if (mode == "env" && args.size() == 3) {
        put(stdout, variable(args[2]).value_or("<unset>"));
        return 0;
    }
    if (mode == "cwd") {
#ifdef _WIN32
        put(stdout, utf8(std::filesystem::current_path().wstring().c_str()));
#else
        put(stdout, std::filesystem::current_path().string());
#endif
        return 0;
    }
    if (mode == "input") {
        std::string all;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) all.append(buffer, n);
        put(stdout, all);
        return 0;
    }
    if (mode == "exit" && args.size() == 3) {
        put(stdout, "out");
        put(stderr, "err");
        return static_cast<int>(number(args[2]));
    }
    if (mode == "streams" && args.size() == 3) {
        const long total = number(args[2]);
        const std::string o(4096, 'o'), e(4096, 'e');
        for (long done = 0; done < total; done += 4096) {
            const auto n = static_cast<std::size_t>(total - done < 4096 ? total - done : 4096);
            std::fwrite(o.data(), 1, n, stdout);
            std::fflush(stdout);
            std::fwrite(e.data(), 1, n, stderr);
            std::fflush(stderr);
        }
        return 0;
    }
    if (mode == "sleep" && args.size() == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(number(args[2])));
        return 0;
    }
    if (mode == "write" && args.size() == 3) {
#ifdef _WIN32
        const std::filesystem::path target(wide(args[2]));
#else
        const std::filesystem::path target(args[2]);
#endif
        auto part = target;
        part += ".part";
        std::ofstream(part, std::ios::binary) << "done";
        std::error_code ec;
        std::filesystem::rename(part, target, ec);
        return ec ? 1 : 0;
    }
    if (mode == "hold" && args.size() == 3) {
        const unsigned long pid = start_sleeper(args[2]);
        if (pid == 0)
            return 3;
        put(stdout, "started " + std::to_string(pid) + "\n");
        return 0;
    }
    return 2;
}

#pragma once
// Real Windows processes for the process, daemon and self-delete tests under
// Wine: copies of the Winsock fake daemon (tovrane-core.exe, built beside the
// test program) placed under the suite's image names, started with a pipe
// that delivers its "ready <port> <child pid>" line.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/wide.hpp"
#include "host/winpath.hpp"

namespace fixtures {

// Waits for readiness and ends are generous: CI machines are busy.
inline constexpr auto kReadyTimeout = std::chrono::seconds(120);

inline std::string beside_test(std::string_view name) {
    return host::winpath::join(host::winpath::parent(host::fs::current_exe()).value_or(""), name);
}

// A copy of the Windows fake daemon under `name` in `folder`, so the listing
// sees a real process with that image name and path.
inline std::string install_fake(const std::string& folder, std::string_view name) {
    const std::string to = host::winpath::join(folder, name);
    if (!::CopyFileW(host::win32::widen(beside_test("tovrane-core.exe")).c_str(),
                     host::win32::widen(to).c_str(), FALSE))
        ADD_FAILURE() << "cannot copy the fake daemon to " << to << ": error " << ::GetLastError();
    return to;
}

// A started fake daemon (its arguments as the Linux one takes them), ended
// with its child when the test is done.
//
// Both processes are watched and ended through handles held from the start,
// never opened again by id: Wine hands an ended process's id to the next
// process at once, so an id opened later could name another test's process.
// A held handle also keeps the id from being handed out while the test
// still names it.
class Fake {
  public:
    explicit Fake(const std::string& exe, std::vector<std::string> args = {}) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        if (!::CreatePipe(&read, &write, &inherit, 0))
            throw std::runtime_error("CreatePipe");
        ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        std::vector<std::string> line{exe};
        line.insert(line.end(), args.begin(), args.end());
        std::wstring command = host::win32::widen(host::process::build_command_line(line));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        const BOOL ok = ::CreateProcessW(host::win32::widen(exe).c_str(), command.data(), nullptr, nullptr,
                                         TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
        ::CloseHandle(write);
        if (!ok) {
            ::CloseHandle(read);
            throw std::runtime_error("CreateProcessW " + exe);
        }
        ::CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        // "ready <port> <child pid>", then the end of the output.
        std::string text;
        char buffer[256];
        DWORD got = 0;
        while (text.find('\n') == std::string::npos &&
               ::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        ::CloseHandle(read);
        unsigned port = 0;
        unsigned long child = 0;
        if (std::sscanf(text.c_str(), "ready %u %lu", &port, &child) != 2) {
            end();
            ::CloseHandle(process_);
            throw std::runtime_error("the fake daemon did not get ready: " + text);
        }
        port_ = port;
        child_pid_ = child;
        // The child runs until it is ended, so its id still names it here.
        if (child_pid_ != 0)
            child_ = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child_pid_);
    }
    ~Fake() {
        for (HANDLE h : {child_, process_}) {
            if (h) {
                ::TerminateProcess(h, 1);
                ::CloseHandle(h);
            }
        }
    }
    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;

    DWORD pid() const { return pid_; }
    DWORD child_pid() const { return child_pid_; }
    unsigned port() const { return port_; }

    // Whether the fake (or its child) ends within the ceiling, or has ended.
    bool ends() const { return ends(process_); }
    bool child_ends() const { return ends(child_); }
    bool running() const { return running(process_); }
    bool child_running() const { return running(child_); }

    // Ends the fake and waits for it; its id stays taken until the Fake goes.
    void end() const {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, INFINITE);
    }

  private:
    static bool ends(HANDLE h) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kReadyTimeout).count();
        return h && ::WaitForSingleObject(h, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
    }
    static bool running(HANDLE h) { return h && ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT; }

    HANDLE process_ = nullptr;
    HANDLE child_ = nullptr;
    DWORD pid_ = 0;
    DWORD child_pid_ = 0;
    unsigned port_ = 0;
};

}  // namespace fixtures

// The Windows build of the fake daemon, built as tovrane-core.exe for the
// Windows tests. Its command line and behaviour are in fake_daemon_serve.hpp;
// this file holds the Winsock sockets and Win32 processes under them.
#include <windows.h>
#include <winsock2.h>

#include <shellapi.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>

#include "fake_daemon_serve.hpp"

namespace {

// The first call has no output buffer and only measures; the second fills a string of exactly that
// size. Passing the length keeps a terminating null out of the result, and an empty text measures
// 0 and stays empty.
std::string utf8(const std::wstring& text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace

namespace fake_daemon {

// With port 0 the system picks a free port, which getsockname then reads back. Any failed step
// ends the process with code 2, so a returned listener is already accepting connections.
Listener listen_loopback(int port) {
    WSADATA wsa{};
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        std::exit(2);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    int length = sizeof address;
    // Exclusive: a second daemon must not share a port the first holds.
    BOOL exclusive = TRUE;
    ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    if (listener == INVALID_SOCKET ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "fake_daemon: listen: error %d\n", ::WSAGetLastError());
        std::exit(2);
    }
    return {listener, ntohs(address.sin_port)};
}

std::optional<Socket> accept_connection(Socket listener) {
    const SOCKET fd = ::accept(listener, nullptr, nullptr);
    if (fd == INVALID_SOCKET)
        return std::nullopt;
    return fd;
}

// Passes recv's result through: the bytes read, 0 once the peer has ended its side, negative on
// error. The size must fit an int.
long receive(Socket connection, char* buffer, std::size_t size) {
    return ::recv(connection, buffer, static_cast<int>(size), 0);
}

// May send fewer bytes than asked, so the caller has to go on from the returned count.
long send_some(Socket connection, const char* data, std::size_t size) {
    return ::send(connection, data, static_cast<int>(size), 0);
}

// Ending the sending side first lets the peer read what was sent and then the end of the stream.
// The socket is gone afterwards.
void finish(Socket connection) {
    ::shutdown(connection, SD_SEND);
    ::closesocket(connection);
}

void close_connection(Socket connection) {
    ::closesocket(connection);
}

unsigned long start_child(const std::string& program) {
    const std::wstring path = wide(program);
    // Quoted so that a path with spaces stays one argument, and not const because CreateProcessW
    // may write into this buffer.
    std::wstring line = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
        std::fprintf(stderr, "fake_daemon: cannot start %s: error %lu\n", program.c_str(), ::GetLastError());
        std::exit(2);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    // Closing both handles does not end the child; it runs on, known to the caller by this id
    // alone.
    return info.dwProcessId;
}

unsigned long own_pid() {
    return ::GetCurrentProcessId();
}

// Binary mode keeps "\n" a single byte, and the wide open takes paths outside the code page.
void append(const std::string& path, const std::string& text) {
    if (std::FILE* out = ::_wfopen(wide(path).c_str(), L"ab")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

// Clearing the standard handle as well keeps later GetStdHandle calls from returning the closed
// one.
void close_stdout() {
    std::fclose(stdout);
    ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
}

void idle_forever() {
    for (;;) ::Sleep(INFINITE);
}

}  // namespace fake_daemon

int main() {
    int argc = 0;
    // Read as wide text, since narrow arguments would lose characters outside the code page. The
    // loop below skips the program's name.
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
    ::LocalFree(argv);
    return fake_daemon::run(args);
}

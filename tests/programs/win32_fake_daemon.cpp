// The Windows build of the fake daemon (tests/programs/fake_daemon.cpp), on
// Winsock, with the same command line and behaviour, built as
// tovrane-core.exe for the Windows tests:
//
//   tovrane-core [--serve PORT] [--token T] [--log FILE] [--ignore-shutdown]
//                [--delay-ms N] [--never-answer] [--health-status N]
//                [--health-body TEXT] [--child PROGRAM]
//
// Without --serve it only idles. With --serve it answers the daemon's local
// API on 127.0.0.1:PORT (0 picks a free port): GET /health answers
// {"pid": <own pid>, "status": "ok"} (or --health-body with --health-status),
// POST /api/daemon/shutdown answers 200 and exits unless --ignore-shutdown.
// With --token, a request whose X-Tovrane-Token differs gets 401. Every
// request is appended to FILE as one JSON line before it is answered.
// --child starts PROGRAM (idle, no arguments) as a child process.
//
// When ready it prints "ready <port> <child pid or 0>" on standard output and
// closes it.
#include <windows.h>
#include <winsock2.h>

#include <shellapi.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Options {
    std::optional<int> port;
    std::optional<std::string> token;
    std::wstring log;
    bool ignore_shutdown = false;
    int delay_ms = 0;
    bool never_answer = false;
    int health_status = 200;
    std::optional<std::string> health_body;
    std::wstring child;
};

struct Request {
    std::string method;
    std::string path;
    std::optional<std::string> token;
    std::optional<std::string> content_type;
    std::string body;
};

std::string utf8(const std::wstring& text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::optional<Request> read_request(SOCKET fd) {
    std::string data;
    char buffer[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const int n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || data.size() > 65536)
            return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    std::size_t content_length = 0;
    std::size_t line_start = 0;
    bool first = true;
    while (line_start < head_end) {
        const auto line_end = data.find("\r\n", line_start);
        const std::string line = data.substr(line_start, line_end - line_start);
        line_start = line_end + 2;
        if (first) {
            first = false;
            const auto sp1 = line.find(' ');
            const auto sp2 = line.find(' ', sp1 + 1);
            request.method = line.substr(0, sp1);
            request.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = lower(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        if (name == "x-tovrane-token")
            request.token = value;
        else if (name == "content-type")
            request.content_type = value;
        else if (name == "content-length")
            content_length = std::strtoul(value.c_str(), nullptr, 10);
    }
    request.body = data.substr(head_end + 4);
    while (request.body.size() < content_length) {
        const int n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
}

void record(const Options& options, const Request& r) {
    if (options.log.empty())
        return;
    nlohmann::json line = {{"method", r.method}, {"path", r.path}, {"body", r.body}};
    line["token"] = r.token ? nlohmann::json(*r.token) : nlohmann::json(nullptr);
    line["content_type"] = r.content_type ? nlohmann::json(*r.content_type) : nlohmann::json(nullptr);
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (std::FILE* out = ::_wfopen(options.log.c_str(), L"ab")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

void answer(SOCKET fd, int status, const std::string& body) {
    const char* reason = status == 200   ? "OK"
                         : status == 401 ? "Unauthorized"
                         : status == 404 ? "Not Found"
                                         : "Status";
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < text.size()) {
        const int n = ::send(fd, text.data() + sent, static_cast<int>(text.size() - sent), 0);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

DWORD start_child(const std::wstring& program) {
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
        std::fprintf(stderr, "fake daemon: cannot start %s: error %lu\n", utf8(program).c_str(),
                     ::GetLastError());
        std::exit(2);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return info.dwProcessId;
}

[[noreturn]] void serve(const Options& options, SOCKET listener) {
    std::vector<SOCKET> held;
    for (;;) {
        const SOCKET fd = ::accept(listener, nullptr, nullptr);
        if (fd == INVALID_SOCKET)
            continue;
        const auto request = read_request(fd);
        if (!request) {
            ::closesocket(fd);
            continue;
        }
        record(options, *request);
        if (options.never_answer) {
            held.push_back(fd);
            continue;
        }
        if (options.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
        const bool allowed = !options.token || request->token == options.token;
        bool exit_after = false;
        if (!allowed) {
            answer(fd, 401, R"({"error":"unauthorized"})");
        } else if (request->method == "GET" && request->path == "/health") {
            answer(fd, options.health_status,
                   options.health_body.value_or(
                       nlohmann::json{{"pid", ::GetCurrentProcessId()}, {"status", "ok"}}.dump()));
        } else if (request->method == "POST" && request->path == "/api/daemon/shutdown") {
            answer(fd, 200, R"({"status":"shutting down"})");
            exit_after = !options.ignore_shutdown;
        } else {
            answer(fd, 404, R"({"error":"not found"})");
        }
        ::shutdown(fd, SD_SEND);
        ::closesocket(fd);
        if (exit_after)
            std::exit(0);
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const auto value = [&]() -> std::wstring {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fake daemon: %s needs a value\n", utf8(arg).c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == L"--serve")
            options.port = std::stoi(value());
        else if (arg == L"--token")
            options.token = utf8(value());
        else if (arg == L"--log")
            options.log = value();
        else if (arg == L"--ignore-shutdown")
            options.ignore_shutdown = true;
        else if (arg == L"--delay-ms")
            options.delay_ms = std::stoi(value());
        else if (arg == L"--never-answer")
            options.never_answer = true;
        else if (arg == L"--health-status")
            options.health_status = std::stoi(value());
        else if (arg == L"--health-body")
            options.health_body = utf8(value());
        else if (arg == L"--child")
            options.child = value();
        else {
            std::fprintf(stderr, "fake daemon: unknown argument %s\n", utf8(arg).c_str());
            return 2;
        }
    }

    SOCKET listener = INVALID_SOCKET;
    int port = 0;
    if (options.port) {
        WSADATA wsa{};
        if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
            return 2;
        listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(*options.port));
        int length = sizeof address;
        // Exclusive: a second daemon must not share a port the first holds.
        BOOL exclusive = TRUE;
        ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive);
        if (listener == INVALID_SOCKET ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::fprintf(stderr, "fake daemon: listen: error %d\n", ::WSAGetLastError());
            return 2;
        }
        port = ntohs(address.sin_port);
    }
    const DWORD child = options.child.empty() ? 0 : start_child(options.child);
    ::LocalFree(argv);

    std::printf("ready %d %lu\n", port, static_cast<unsigned long>(child));
    std::fflush(stdout);
    // Nothing more goes to the starter's pipe: it sees the end of the output.
    std::fclose(stdout);
    ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);

    if (listener != INVALID_SOCKET)
        serve(options, listener);
    for (;;) ::Sleep(INFINITE);
}

// A stand-in for the suite's programs in process and daemon tests. Copies of
// it are placed into install folders as tovrane-core.exe, tovrane-gui.exe,
// Tovrane.exe, tovrane-cli.exe..., so the process listing sees real processes
// with those executable paths (copies, not links: /proc/P/exe resolves links).
//
//   fake_daemon [--serve PORT] [--token T] [--log FILE] [--ignore-shutdown]
//               [--delay-ms N] [--never-answer] [--health-status N]
//               [--health-body TEXT] [--child PROGRAM]
//
// Without --serve it only idles. With --serve it answers the daemon's local
// API on 127.0.0.1:PORT (0 picks a free port): GET /health answers
// {"pid": <own pid>} (or --health-body with --health-status), POST
// /api/daemon/shutdown answers 200 and exits unless --ignore-shutdown. With
// --token, a request whose X-Tovrane-Token differs gets 401. Every request is
// appended to FILE as one JSON line before it is answered. --delay-ms waits
// before each answer, --never-answer keeps every connection open without one.
// --child starts PROGRAM (idle, no arguments) as a child process.
//
// When ready it prints "ready <port> <child pid or 0>" on standard output and
// closes it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

struct Options {
    std::optional<int> port;
    std::optional<std::string> token;
    std::string log;
    bool ignore_shutdown = false;
    int delay_ms = 0;
    bool never_answer = false;
    int health_status = 200;
    std::optional<std::string> health_body;
    std::string child;
};

struct Request {
    std::string method;
    std::string path;
    std::optional<std::string> token;
    std::optional<std::string> content_type;
    std::string body;
};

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

std::optional<Request> read_request(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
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
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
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
    std::ofstream out(options.log, std::ios::app | std::ios::binary);
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void answer(int fd, int status, const std::string& body) {
    const char* reason = status == 200   ? "OK"
                         : status == 401 ? "Unauthorized"
                         : status == 404 ? "Not Found"
                                         : "Status";
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

pid_t start_child(const std::string& program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "fake_daemon: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        std::exit(2);
    }
    return pid;
}

[[noreturn]] void serve(const Options& options, int listener) {
    std::vector<int> held;
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const auto request = read_request(fd);
        if (!request) {
            ::close(fd);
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
            answer(
                fd, options.health_status,
                options.health_body.value_or(nlohmann::json{{"pid", ::getpid()}, {"status", "ok"}}.dump()));
        } else if (request->method == "POST" && request->path == "/api/daemon/shutdown") {
            answer(fd, 200, R"({"status":"shutting down"})");
            exit_after = !options.ignore_shutdown;
        } else {
            answer(fd, 404, R"({"error":"not found"})");
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        if (exit_after)
            std::exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fake_daemon: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--serve")
            options.port = std::atoi(value().c_str());
        else if (arg == "--token")
            options.token = value();
        else if (arg == "--log")
            options.log = value();
        else if (arg == "--ignore-shutdown")
            options.ignore_shutdown = true;
        else if (arg == "--delay-ms")
            options.delay_ms = std::atoi(value().c_str());
        else if (arg == "--never-answer")
            options.never_answer = true;
        else if (arg == "--health-status")
            options.health_status = std::atoi(value().c_str());
        else if (arg == "--health-body")
            options.health_body = value();
        else if (arg == "--child")
            options.child = value();
        else {
            std::fprintf(stderr, "fake_daemon: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    int listener = -1;
    int port = 0;
    if (options.port) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(*options.port));
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("fake_daemon: listen");
            return 2;
        }
        port = ntohs(address.sin_port);
    }
    const pid_t child = options.child.empty() ? 0 : start_child(options.child);

    std::printf("ready %d %d\n", port, static_cast<int>(child));
    std::fflush(stdout);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::close(null_fd);

    if (listener >= 0)
        serve(options, listener);
    for (;;) ::pause();
}

/*
 * Acts as a small HTTP server whose misbehaviour is chosen on the command line, built on the
 * socket and process primitives of each platform. run parses the arguments, binds the port and
 * starts the child before it prints the ready line, then either serves or idles. serve handles one
 * connection at a time on a single thread: it reads the request, logs it, picks an answer and
 * closes. A delay or a slow client therefore holds up the connections behind it. The options do
 * not change once parsed.
 */
#include "fake_daemon_serve.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

namespace fake_daemon {
namespace {

struct Options {
    // Empty means no --serve, which differs from 0, a request for a free port.
    std::optional<int> port;
    std::optional<std::string> token;
    std::string log;
    bool ignore_shutdown = false;
    int delay_ms = 0;
    bool never_answer = false;
    int health_status = 200;
    // When unset, the answer carries the process id; an empty text given on the command line is
    // sent as an empty body.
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
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // For " 12 " the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

Options parse(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves the loop's own index onto the value, so the next round starts at the following
        // option. arg still refers to the option's name, which the error message uses.
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "fake_daemon: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return args[++i];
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
            std::exit(2);
        }
    }
    return options;
}

std::optional<Request> read_request(Socket fd) {
    std::string data;
    char buffer[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const long n = receive(fd, buffer, sizeof buffer);
        // The size limit covers the head only and is tested before the new bytes are added. A peer
        // that closes or fails before the blank line also yields nothing.
        if (n <= 0 || data.size() > 65536)
            return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    std::size_t content_length = 0;
    std::size_t line_start = 0;
    bool first = true;
    while (line_start < head_end) {
        // Always found: head_end is itself the position of a line break, the one ending the last
        // header line.
        const auto line_end = data.find("\r\n", line_start);
        const std::string line = data.substr(line_start, line_end - line_start);
        line_start = line_end + 2;
        if (first) {
            first = false;
            // For "GET /health HTTP/1.1" the spaces are at 3 and 11, so the path starts at 4 and
            // has 11 - 3 - 1 = 7 characters.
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
    // The last read may have brought part of the body along with the head; the loop below fetches
    // only the rest. If the peer stops early, the shorter body is kept, and without a
    // Content-Length nothing more is awaited.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < content_length) {
        const long n = receive(fd, buffer, sizeof buffer);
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
    // A missing header is logged as null, which keeps it apart from one sent empty.
    line["token"] = r.token ? nlohmann::json(*r.token) : nlohmann::json(nullptr);
    line["content_type"] = r.content_type ? nlohmann::json(*r.content_type) : nlohmann::json(nullptr);
    // The replace handler matters because request bytes may not be valid UTF-8, on which dump
    // would throw by default. Line breaks in the body are escaped, so each request stays on one
    // line.
    append(options.log, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// Gives up quietly once the peer is gone.
void send_all(Socket fd, const std::string& text) {
    // One send may take only part of the text, so the rest is offered again from the new offset.
    std::size_t sent = 0;
    while (sent < text.size()) {
        const long n = send_some(fd, text.data() + sent, text.size() - sent);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

void answer(Socket fd, int status, const std::string& body) {
    const char* reason = status == 200   ? "OK"
                         : status == 401 ? "Unauthorized"
                         : status == 404 ? "Not Found"
                                         : "Status";
    send_all(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
}

[[noreturn]] void serve(const Options& options, Socket listener) {
    // Collects the unanswered connections; nothing closes them, so they stay open until the
    // process ends.
    std::vector<Socket> held;
    for (;;) {
        const auto fd = accept_connection(listener);
        if (!fd)
            continue;
        const auto request = read_request(*fd);
        if (!request) {
            close_connection(*fd);
            continue;
        }
        record(options, *request);
        if (options.never_answer) {
            held.push_back(*fd);
            continue;
        }
        if (options.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
        // A request without the header compares unequal to a configured token. The check comes
        // before the routes, so an unknown path gets 401 rather than 404 without the token.
        const bool allowed = !options.token || request->token == options.token;
        bool exit_after = false;
        if (!allowed) {
            answer(*fd, 401, R"({"error":"unauthorized"})");
        } else if (request->method == "GET" && request->path == "/health") {
            answer(*fd, options.health_status,
                   options.health_body.value_or(nlohmann::json{{"pid", own_pid()}, {"status", "ok"}}.dump()));
        } else if (request->method == "POST" && request->path == "/api/daemon/shutdown") {
            answer(*fd, 200, R"({"status":"shutting down"})");
            // Only noted here: exiting must wait until finish() has ended the connection, so that
            // the answer goes out first.
            exit_after = !options.ignore_shutdown;
        } else {
            answer(*fd, 404, R"({"error":"not found"})");
        }
        finish(*fd);
        if (exit_after)
            std::exit(0);
    }
}

}  // namespace

int run(const std::vector<std::string>& args) {
    const Options options = parse(args);
    std::optional<Listener> listener;
    if (options.port)
        listener = listen_loopback(*options.port);
    const unsigned long child = options.child.empty() ? 0 : start_child(options.child);

    // Failures to bind or to start the child exit earlier, so once this line appears the port
    // already accepts connections. It must be flushed before close_stdout() redirects the
    // descriptor.
    std::printf("ready %d %lu\n", listener ? listener->port : 0, child);
    std::fflush(stdout);
    close_stdout();

    if (listener)
        serve(options, listener->socket);
    idle_forever();
}

}  // namespace fake_daemon

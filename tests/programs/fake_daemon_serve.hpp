// The fake daemon's command line, request reading, routes and answers, shared
// by its POSIX build (fake_daemon.cpp) and its Windows build
// (win32_fake_daemon.cpp, built as tovrane-core.exe):
//
//   fake_daemon [--serve PORT] [--token T] [--log FILE] [--ignore-shutdown]
//               [--delay-ms N] [--never-answer] [--health-status N]
//               [--health-body TEXT] [--child PROGRAM]
//
// Without --serve it only idles. With --serve it answers the daemon's local
// API on 127.0.0.1:PORT (0 picks a free port): GET /health answers
// {"pid": <own pid>, "status": "ok"} (or --health-body with --health-status),
// POST /api/daemon/shutdown answers 200 and exits unless --ignore-shutdown.
// With --token, a request whose X-Tovrane-Token differs gets 401. Every
// request is appended to FILE as one JSON line before it is answered.
// --delay-ms waits before each answer, --never-answer keeps every connection
// open without one. --child starts PROGRAM (idle, no arguments) as a child
// process.
//
// When ready it prints "ready <port> <child pid or 0>" on standard output and
// closes it.
//
// Each build supplies only the socket and process primitives declared below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fake_daemon {

#ifdef _WIN32
using Socket = std::uintptr_t;  // SOCKET
#else
using Socket = int;
#endif

// Runs the program with its arguments (UTF-8, without the program name).
// Returns the exit status; a shutdown request exits from inside.
int run(const std::vector<std::string>& args);

// --- per platform ---

struct Listener {
    Socket socket;
    int port;  // the port actually bound
};
// Listens on 127.0.0.1:port; prints the reason and exits 2 on failure.
Listener listen_loopback(int port);
// Waits for the next connection; nullopt on a failed accept.
std::optional<Socket> accept_connection(Socket listener);
// Like recv: bytes read, 0 at the end, negative on error.
long receive(Socket connection, char* buffer, std::size_t size);
// Like send: bytes sent, 0 or negative once the peer is gone.
long send_some(Socket connection, const char* data, std::size_t size);
// Ends the sending side, then closes.
void finish(Socket connection);
void close_connection(Socket connection);
// Starts program (UTF-8 path) with no arguments and no console output;
// prints the reason and exits 2 on failure. Returns its process id.
unsigned long start_child(const std::string& program);
unsigned long own_pid();
// Appends text to the file at path (UTF-8), creating it.
void append(const std::string& path, const std::string& text);
// After the ready line: nothing more reaches the starter's pipe, so it sees
// the end of the output.
void close_stdout();
[[noreturn]] void idle_forever();

}  // namespace fake_daemon

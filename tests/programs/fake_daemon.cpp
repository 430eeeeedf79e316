// A stand-in for the suite's programs in process and daemon tests. Copies of
// it are placed into install folders as tovrane-core.exe, tovrane-gui.exe,
// Tovrane.exe, tovrane-cli.exe..., so the process listing sees real processes
// with those executable paths (copies, not links: /proc/P/exe resolves links).
// Its command line and behaviour are in fake_daemon_serve.hpp; this file holds
// the POSIX sockets and processes under them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fake_daemon_serve.hpp"

extern char** environ;

namespace fake_daemon {

Listener listen_loopback(int port) {
    // Close-on-exec keeps the listening socket out of a child process, which could otherwise hold
    // the port after this process has ended.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    // getsockname overwrites the address with the bound one, so a request for port 0 returns the
    // number the system picked.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("fake_daemon: listen");
        std::exit(2);
    }
    return {listener, ntohs(address.sin_port)};
}

std::optional<Socket> accept_connection(Socket listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return fd;
}

long receive(Socket connection, char* buffer, std::size_t size) {
    return ::read(connection, buffer, size);
}

long send_some(Socket connection, const char* data, std::size_t size) {
    // With MSG_NOSIGNAL a vanished peer gives a negative result, which send_all treats as the end,
    // instead of a SIGPIPE.
    return ::send(connection, data, size, MSG_NOSIGNAL);
}

void finish(Socket connection) {
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
}

void close_connection(Socket connection) {
    ::close(connection);
}

unsigned long start_child(const std::string& program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // If the child kept the inherited standard output, the starter's pipe would stay open after
    // close_stdout() and its reader would not see the end.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Closes descriptors from 3 upwards in the child; standard error, 2, stays shared with this
    // process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so the message below is made from rc and not
    // from errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "fake_daemon: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        std::exit(2);
    }
    return static_cast<unsigned long>(pid);
}

unsigned long own_pid() {
    return static_cast<unsigned long>(::getpid());
}

void append(const std::string& path, const std::string& text) {
    // The stream is opened and closed within each call, so the text has been handed to the system
    // before the caller goes on to answer.
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

void close_stdout() {
    // Descriptor 1 is redirected, not just closed; a socket opened later could otherwise receive
    // number 1 and collect stray output.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::close(null_fd);
}

void idle_forever() {
    // pause() returns after a handled signal, hence the loop.
    for (;;) ::pause();
}

}  // namespace fake_daemon

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    return fake_daemon::run(std::vector<std::string>(argv + 1, argv + argc));
}

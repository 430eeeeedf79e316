#pragma once
// The stop of a Linux-side test server: SIGINT and SIGTERM are blocked in
// every thread (block_stop_signals() before the first thread starts) and
// taken by wait_for_stop_signal(), which notes on standard error who sent
// the signal. A server that a test finds gone then tells whether its own
// fixture stopped it or a stray signal from elsewhere on the machine did.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace test_programs {

inline sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

inline void block_stop_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The sender's command line, read at once (it may be gone a moment later).
inline std::string command_line_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string line = text.str();
    for (char& c : line)
        if (c == '\0')
            c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line.empty() ? "gone" : line;
}

inline void wait_for_stop_signal(const char* program) {
    const sigset_t set = stop_signals();
    siginfo_t info{};
    while (sigwaitinfo(&set, &info) < 0) {
    }
    std::fprintf(stderr, "%s: stopped by signal %d from process %ld (%s)\n", program, info.si_signo,
                 static_cast<long>(info.si_pid), command_line_of(info.si_pid).c_str());
    std::fflush(stderr);
}

}  // namespace test_programs

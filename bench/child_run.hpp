#pragma once
// Timing a child program for the benchmarks: its wall time and peak resident
// memory, the benchmark ending when the child fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Run {
    double seconds;
    long peak_kib;
};

namespace detail {

inline void end_if_failed(int status, const std::string& program) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s failed (status %d)\n", program_invocation_short_name, program.c_str(),
                     status);
        std::exit(1);
    }
}

}  // namespace detail

// Runs argv (found on PATH) as a child with `env` added and, when
// `stdout_file` or `stderr_file` is given, that stream sent there. A child
// that fails ends the benchmark with a line on standard error.
inline Run run(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::string& stdout_file = {}, const std::string& stderr_file = {}) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (!stdout_file.empty() && !std::freopen(stdout_file.c_str(), "w", stdout))
            _exit(126);
        if (!stderr_file.empty() && !std::freopen(stderr_file.c_str(), "w", stderr))
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    detail::end_if_failed(status, args[0]);
    return {seconds, usage.ru_maxrss};
}

// The same with the child's standard output read line by line as it comes:
// `on_line` gets each line (without its line feed) and the seconds since the
// start, so that a benchmark can tell how long each reported stage took.
inline Run run_lines(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::function<void(double, const std::string&)>& on_line) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        close(fds[0]);
        if (dup2(fds[1], STDOUT_FILENO) < 0)
            _exit(126);
        close(fds[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::FILE* in = fdopen(fds[0], "r");
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t n; (n = getline(&line, &capacity, in)) >= 0;) {
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::string text(line, static_cast<std::size_t>(n));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        on_line(at, text);
    }
    std::free(line);
    std::fclose(in);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    detail::end_if_failed(status, args[0]);
    return {seconds, usage.ru_maxrss};
}

}  // namespace bench

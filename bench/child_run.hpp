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
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Run {
    double seconds;
    long peak_kib;
};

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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s failed (status %d)\n", program_invocation_short_name, args[0].c_str(),
                     status);
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

}  // namespace bench

// Start-up benchmark: the time from process start until the window is shown
// (mapped on the X display), for the installer (whose page shows its window)
// and for a minimal GTK window with an empty WebKitGTK view. Median of N runs
// each. Needs an X display: run it under xvfb-run.
//
//   xvfb-run -a build/release/bench/startup_bench [runs]
//
// Last line: ratio=<installer / empty view> peak_mib=<installer's peak resident memory>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long window_pid(Display* display, Window window) {
    static const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

double peak_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

struct Run {
    double ms = -1;
    double mib = 0;
};

// Starts the program and waits until one of its windows is mapped.
Run measure(Display* display, const std::vector<std::string>& command) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    Run run;
    const auto deadline = start + std::chrono::seconds(30);
    while (Clock::now() < deadline && run.ms < 0) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && window_pid(display, event.xmap.window) == pid) {
                run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
        }
        if (run.ms < 0)
            usleep(500);
    }
    usleep(200 * 1000);  // let the page settle before reading the peak
    run.mib = peak_mib(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_bench: no X display; run it under xvfb-run\n");
        return 2;
    }
    const auto root = std::filesystem::temp_directory_path() / ("startup-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("TOVRANE_HOST_ROOT", root.c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("TOVRANE_LOG", "off", 1);

    std::vector<double> ours, peer, peaks;
    for (int i = 0; i < runs; ++i) {
        const Run a = measure(display, {TOVRANE_INSTALLER_EXE});
        const Run b = measure(display, {EMPTY_VIEW_EXE});
        if (a.ms < 0 || b.ms < 0) {
            std::fprintf(stderr, "startup_bench: a window was not shown within 30 s\n");
            return 1;
        }
        ours.push_back(a.ms);
        peer.push_back(b.ms);
        peaks.push_back(a.mib);
        std::printf("run %2d: installer %7.1f ms   empty view %7.1f ms\n", i + 1, a.ms, b.ms);
    }
    std::filesystem::remove_all(root);
    const double o = median(ours), p = median(peer);
    std::printf("installer window shown: median %.1f ms (%d runs)\n", o, runs);
    std::printf("empty WebKitGTK view shown: median %.1f ms\n", p);
    std::printf("ratio=%.3f peak_mib=%.1f\n", o / p, *std::max_element(peaks.begin(), peaks.end()));
    return 0;
}

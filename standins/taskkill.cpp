// The host layer's stand-in for taskkill, as the installer starts it:
// `taskkill /PID <n> [/T] /F`. With /T the process's descendants are found by
// parent id in one snapshot of /proc before anything is ended, so a child that
// is re-parented once its parent dies is still ended. Ending is SIGKILL (/F).
//
// Tests and CI run this as root, so it refuses what could end more than one
// process or the machine: pid 0 and pids above INT32_MAX (kill(2) would signal a
// process group), pid 1, and its own pid. It never signals a group.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/process.hpp"

namespace {

namespace nfs = std::filesystem;

bool option_is(std::string_view arg, std::string_view name) {
    if (arg.size() != name.size() || (arg[0] != '/' && arg[0] != '-'))
        return false;
    for (std::size_t i = 1; i < arg.size(); ++i) {
        const char c = arg[i] >= 'a' && arg[i] <= 'z' ? static_cast<char>(arg[i] - 'a' + 'A') : arg[i];
        if (c != name[i])
            return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_pid(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || err != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The pid a process may be signalled by; nothing for the ones refused.
std::optional<pid_t> signalable(std::uint64_t pid) {
    if (pid <= 1 || pid > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    if (static_cast<pid_t>(pid) == ::getpid())
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Parent of every process, from one pass over /proc.
std::multimap<pid_t, pid_t> children_by_parent() {
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (const auto& entry : nfs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (err != std::errc() || end != name.data() + name.size())
            continue;
        // A process that ends between the open and the read fails the read,
        // which the stream reports by throwing: it is left out.
        std::string stat;
        try {
            std::ifstream in(entry.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::ios_base::failure&) {
            continue;
        }
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (fields >> state >> parent)
            children.emplace(parent, pid);
    }
    return children;
}

std::vector<pid_t> descendants(pid_t root) {
    const auto children = children_by_parent();
    std::vector<pid_t> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (it->second == root || std::find(found.begin(), found.end(), it->second) != found.end())
                continue;
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

int usage() {
    std::fputs("ERROR: Invalid syntax. Expected: TASKKILL /PID processid [/T] /F\n", stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    host::process::ensure_standard_streams();
    std::optional<std::string_view> pid_text;
    bool tree = false;
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (option_is(arg, "/PID") && i + 1 < argc) {
            if (pid_text)
                return usage();
            pid_text = argv[++i];
        } else if (option_is(arg, "/T")) {
            tree = true;
        } else if (option_is(arg, "/F")) {
            force = true;
        } else {
            return usage();
        }
    }
    if (!pid_text || !force)
        return usage();
    const auto number = parse_pid(*pid_text);
    if (!number)
        return usage();
    const auto pid = signalable(*number);
    if (!pid) {
        std::fprintf(stderr, "ERROR: The process with PID %.*s could not be terminated.\nReason: refused.\n",
                     static_cast<int>(pid_text->size()), pid_text->data());
        return 1;
    }
    if (::kill(*pid, 0) != 0 && errno == ESRCH) {
        std::fprintf(stderr, "ERROR: The process \"%d\" not found.\n", static_cast<int>(*pid));
        return 128;
    }
    // The tree is taken before the root ends, while the parent links still
    // lead to it.
    const std::vector<pid_t> tree_pids = tree ? descendants(*pid) : std::vector<pid_t>{};
    int code = 0;
    if (::kill(*pid, SIGKILL) != 0) {
        std::fprintf(stderr, "ERROR: The process with PID %d could not be terminated.\n",
                     static_cast<int>(*pid));
        code = 1;
    } else {
        std::printf("SUCCESS: The process with PID %d has been terminated.\n", static_cast<int>(*pid));
    }
    for (const pid_t child : tree_pids) {
        if (!signalable(static_cast<std::uint64_t>(child)))
            continue;
        if (::kill(child, SIGKILL) == 0)
            std::printf("SUCCESS: The process with PID %d (child process of PID %d) has been terminated.\n",
                        static_cast<int>(child), static_cast<int>(*pid));
    }
    return code;
}

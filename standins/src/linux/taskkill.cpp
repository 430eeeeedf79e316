// The host layer's stand-in for taskkill, as the installer starts it:
// `taskkill /PID <n> [/T] /F`. With /T the process's descendants are found by
// parent id in one snapshot of /proc before anything is ended, so a child that
// is re-parented once its parent dies is still ended. Ending is SIGKILL (/F).
//
// Tests and CI run this as root, so it refuses what could end more than one
// process or the machine (standins/taskkill_rules.hpp). It never signals a group.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/process.hpp"
#include "standins/taskkill_rules.hpp"

namespace {

namespace nfs = std::filesystem;
namespace tk = standins::taskkill;

// Parent of every process, from one pass over /proc.
std::vector<tk::Link> snapshot() {
    std::vector<tk::Link> links;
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
        if (fields >> state >> parent && pid > 0 && parent >= 0)
            links.push_back({static_cast<std::uint64_t>(pid), static_cast<std::uint64_t>(parent)});
    }
    return links;
}

}  // namespace

int main(int argc, char** argv) {
    host::process::ensure_standard_streams();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto request = tk::parse(args);
    if (!request)
        return tk::kUsage;
    const auto own = static_cast<std::uint64_t>(::getpid());
    if (tk::refused(*request, own))
        return 1;
    const auto pid = static_cast<pid_t>(request->pid);
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        tk::report_not_found(request->pid);
        return tk::kNotFound;
    }
    const std::vector<std::uint64_t> tree =
        request->tree ? tk::descendants(request->pid, snapshot()) : std::vector<std::uint64_t>{};
    int code = 0;
    if (::kill(pid, SIGKILL) != 0) {
        tk::report_not_ended(request->pid);
        code = 1;
    } else {
        tk::report_ended(request->pid);
    }
    for (const std::uint64_t child : tree) {
        if (child <= 1 || child == own)
            continue;
        if (::kill(static_cast<pid_t>(child), SIGKILL) == 0)
            tk::report_child_ended(child, request->pid);
    }
    return code;
}

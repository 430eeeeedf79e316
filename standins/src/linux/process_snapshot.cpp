// The process snapshot from /proc: the executable's path in its Windows form
// (through the prefix mapping) and the image name taken from that path, as
// Windows reports it, not from the 15-byte `comm`. Zombies and kernel threads
// are left out, as they are no processes a Windows listing would show. Every
// process is in the emulated user's session, 1, as on a desktop.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/native.hpp"
#include "standins/process_snapshot.hpp"

namespace standins {
namespace {

namespace nfs = std::filesystem;

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr std::string_view kDeleted = " (deleted)";

// A process that ends between the open and the read fails the read (ESRCH),
// which the stream reports by throwing: it reads as nothing, so that process
// is left out instead of the whole listing failing.
std::string read_whole(const nfs::path& file) {
    try {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// /proc/P/stat: "pid (comm) state ppid pgrp session tty tpgid flags ...";
// comm may hold anything, so the fields are read after its last ")".
std::optional<Process> read_process(std::uint32_t pid) {
    const nfs::path dir = nfs::path("/proc") / std::to_string(pid);
    const std::string stat = read_whole(dir / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    std::uint32_t parent = 0;
    long group = 0, session = 0, tty = 0, tty_group = 0;
    unsigned long flags = 0;
    if (!(fields >> state >> parent >> group >> session >> tty >> tty_group >> flags))
        return std::nullopt;
    if (state == 'Z' || state == 'X' || (flags & kKernelThreadFlag))
        return std::nullopt;

    Process process;
    process.pid = pid;
    process.parent_pid = parent;
    process.session = 1;
    // statm: "size resident ...", in pages.
    std::istringstream pages(read_whole(dir / "statm"));
    std::uint64_t size = 0, resident = 0;
    if (pages >> size >> resident)
        process.working_set_kib = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
    std::error_code ec;
    std::string native = nfs::read_symlink(dir / "exe", ec).string();
    if (!ec && !native.empty()) {
        if (native.ends_with(kDeleted))
            native.resize(native.size() - kDeleted.size());
        try {
            process.path = host::from_native(native);
        } catch (const std::exception&) {
            process.path.clear();
        }
    }
    if (!process.path.empty()) {
        process.name = process.path.substr(process.path.find_last_of('\\') + 1);
    } else {
        // No readable executable (another user's process): the short name.
        process.name = read_whole(dir / "comm");
        while (!process.name.empty() && process.name.back() == '\n') process.name.pop_back();
    }
    return process;
}

}  // namespace

std::vector<Process> all_processes() {
    std::vector<Process> list;
    std::error_code ec;
    for (const auto& entry : nfs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        std::uint32_t pid = 0;
        const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (err != std::errc() || end != name.data() + name.size())
            continue;
        if (auto process = read_process(pid))
            list.push_back(std::move(*process));
    }
    std::sort(list.begin(), list.end(), [](const Process& a, const Process& b) { return a.pid < b.pid; });
    return list;
}

}  // namespace standins

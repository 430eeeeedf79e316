// The Win32_Process queries, answered from /proc: one line per process with
// the executable's path in its Windows form (through the prefix mapping) and
// the image name taken from that path, as Windows reports it, not from the
// 15-byte `comm`. Zombies and kernel threads are left out, as they are no
// processes a Windows listing would show.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/native.hpp"
#include "host/powershell.hpp"
#include "installer/scripts/process_list.hpp"
#include "script_shapes.hpp"

namespace host::powershell_standin {
namespace {

namespace nfs = std::filesystem;
namespace scripts = installer::scripts;

// The filtered query takes at most this many names.
constexpr std::size_t kMaxNames = 8;
constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr std::string_view kDeleted = " (deleted)";

struct Process {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string name;
    std::string path;
};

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

    Process process{pid, parent, {}, {}};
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

bool ascii_iequals(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Output lines end in CR LF, as PowerShell writes them.
int list_by_name(const std::vector<std::string>& names) {
    for (const auto& p : all_processes()) {
        if (std::any_of(names.begin(), names.end(),
                        [&](const std::string& n) { return ascii_iequals(p.name, n); }))
            fmt::print("{}|{}|{}\r\n", p.pid, p.name, p.path);
    }
    return 0;
}

int list_table(const std::vector<std::string>&) {
    for (const auto& p : all_processes()) fmt::print("{}|{}|{}|{}\r\n", p.pid, p.parent_pid, p.name, p.path);
    return 0;
}

std::string replace_first(std::string text, std::string_view what, std::string_view with) {
    if (const auto at = text.find(what); at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

// The filtered query with `count` names, each name's quoted "<name>.exe" a
// single-quoted literal.
std::string filtered_template(std::size_t count) {
    const std::string piece =
        replace_first(std::string(scripts::kProcessNameFilter), "'{}.exe'", powershell::kHole);
    std::string filter;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            filter += scripts::kProcessNameJoin;
        filter += piece;
    }
    return replace_first(std::string(scripts::kProcessListScript), "{}", filter);
}

}  // namespace

std::span<const Shape> process_list_shapes() {
    static const std::vector<std::string> templates = [] {
        std::vector<std::string> list;
        for (std::size_t n = 1; n <= kMaxNames; ++n) list.push_back(filtered_template(n));
        return list;
    }();
    static const std::vector<Shape> shapes = [] {
        std::vector<Shape> list;
        for (const auto& t : templates) list.push_back({"process list by name", t, &list_by_name});
        list.push_back({"process table", scripts::kProcessTableScript, &list_table});
        return list;
    }();
    return shapes;
}

}  // namespace host::powershell_standin

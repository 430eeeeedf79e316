// The Win32_Process queries, answered from the platform's process snapshot
// (standins/process_snapshot.hpp): one line per process in the form the product
// parses, each ending in CR LF as PowerShell writes them.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/powershell.hpp"
#include "host/text.hpp"
#include "product_scripts/process_list.hpp"
#include "standins/powershell.hpp"
#include "standins/process_snapshot.hpp"

namespace standins::powershell {
namespace {

namespace scripts = product_scripts;

// The filtered query takes at most this many names.
constexpr std::size_t kMaxNames = 8;

// Output lines end in CR LF, as PowerShell writes them.
int list_by_name(const std::vector<std::string>& names) {
    for (const auto& p : all_processes()) {
        if (std::any_of(names.begin(), names.end(),
                        [&](const std::string& n) { return host::text::ascii_iequals(p.name, n); }))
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
        replace_first(std::string(scripts::kProcessNameFilter), "'{}.exe'", host::powershell::kHole);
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

}  // namespace standins::powershell

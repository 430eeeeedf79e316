#pragma once
// The names a Windows path comes to once "." and ".." are resolved by name:
// ".." drops the name before it and never climbs above the root. The views
// point into `path`. Internal to the Linux host layer.
#include <string_view>
#include <vector>

#include "host/winpath.hpp"

namespace host::linux_host {

inline std::vector<std::string_view> resolved_names(std::string_view path) {
    std::vector<std::string_view> names;
    for (const auto& c : winpath::components(path)) {
        if (c.kind == winpath::ComponentKind::Normal)
            names.push_back(c.text);
        if (c.kind == winpath::ComponentKind::ParentDir && !names.empty())
            names.pop_back();
    }
    return names;
}

}  // namespace host::linux_host

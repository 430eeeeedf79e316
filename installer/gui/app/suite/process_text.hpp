#pragma once
// Reading the PowerShell process listings: lines, fields and folder tests
// shared by the process stop and the daemon stop.
#include <string>
#include <string_view>
#include <vector>

#include "host/text.hpp"

namespace installer {

// Calls `on_line` with each line of `text`, trimmed of white space and not
// empty: lines end at LF, a CR right before it dropped; a last line without
// LF counts too.
template <class F>
void for_each_listing_line(std::string_view text, F&& on_line) {
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string trimmed = host::text::trim(line);
        if (!trimmed.empty())
            on_line(std::string_view(trimmed));
    }
}

// The line cut at the first `count - 1` "|" characters; the last field is
// the whole rest of the line.
inline std::vector<std::string_view> split_fields(std::string_view line, std::size_t count) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const auto bar = line.find('|');
        if (bar == std::string_view::npos)
            break;
        fields.push_back(line.substr(0, bar));
        line.remove_prefix(bar + 1);
    }
    fields.push_back(line);
    return fields;
}

// The name with one trailing ".exe" removed, only in exactly that lower case.
inline std::string strip_one_exe(std::string_view name) {
    if (name.ends_with(".exe"))
        name.remove_suffix(4);
    return std::string(name);
}

}  // namespace installer

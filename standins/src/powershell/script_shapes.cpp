/*
 * Builds the table of script shapes once, on first use, and offers two string helpers for the code
 * behind the shapes.
 */
#include "standins/powershell.hpp"

#include <vector>

#include "host/text.hpp"

namespace standins::powershell {

// Each script family adds its shapes here.
std::span<const Shape> shapes() {
    static const std::vector<Shape> all = [] {
        std::vector<Shape> list{kPythonDownloadShape, kShortcutRemovalShape, kShortcutCreateShape};
        for (auto family : {process_list_shapes()}) list.insert(list.end(), family.begin(), family.end());
        return list;
    }();
    return all;
}

// The length test comes first because substr would otherwise start before the name; "A.LNK"
// passes.
bool has_lnk_extension(std::string_view name) {
    return name.size() >= 4 && host::text::to_lower(name.substr(name.size() - 4)) == ".lnk";
}

// Drops each escaping backtick and keeps the character after it, while a lone backtick at the end
// stays.
std::string unescape_wildcards(std::string_view pattern) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '`' && i + 1 < pattern.size())
            ++i;
        out.push_back(pattern[i]);
    }
    return out;
}

}  // namespace standins::powershell

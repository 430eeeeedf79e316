#include "updater/paths.hpp"

#include <string>
#include <vector>

#include "host/text.hpp"
#include "host/winpath.hpp"

namespace updater {
namespace {

std::vector<std::string> comparable_components(std::string_view path) {
    std::vector<std::string> out;
    for (const auto& component : host::winpath::components(path)) {
        switch (component.kind) {
            case host::winpath::ComponentKind::CurDir:
                continue;
            case host::winpath::ComponentKind::RootDir:
                out.emplace_back("\\");
                break;
            case host::winpath::ComponentKind::ParentDir:
                out.emplace_back("..");
                break;
            case host::winpath::ComponentKind::Prefix:
            case host::winpath::ComponentKind::Normal:
                // to_lower makes invalid text lossy (U+FFFD) first.
                out.push_back(host::text::to_lower(component.text));
                break;
        }
    }
    return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
    return comparable_components(a) == comparable_components(b);
}

}  // namespace updater

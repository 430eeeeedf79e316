#include "script_shapes.hpp"

#include <vector>

namespace host::powershell_standin {

// Each script family adds its shapes here.
std::span<const Shape> shapes() {
    static const std::vector<Shape> all = [] {
        std::vector<Shape> list{kPythonDownloadShape, kShortcutRemovalShape, kShortcutCreateShape};
        for (auto family : {process_list_shapes()}) list.insert(list.end(), family.begin(), family.end());
        return list;
    }();
    return all;
}

}  // namespace host::powershell_standin

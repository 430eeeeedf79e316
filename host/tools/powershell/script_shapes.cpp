#include "script_shapes.hpp"

#include <array>

namespace host::powershell_standin {

// Each script family adds its shapes here.
std::span<const Shape> shapes() {
    static const std::array all{kShortcutRemovalShape, kPythonDownloadShape};
    return all;
}

}  // namespace host::powershell_standin

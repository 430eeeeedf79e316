#include "script_shapes.hpp"

#include <array>

namespace host::powershell_standin {

extern const Shape kShortcutRemovalShape;

// Each script family adds its shapes here.
std::span<const Shape> shapes() {
    static const std::array<Shape, 1> all{kShortcutRemovalShape};
    return all;
}

}  // namespace host::powershell_standin

#include "script_shapes.hpp"

#include <array>

namespace host::powershell_standin {

// Each script family adds its shapes here.
std::span<const Shape> shapes() {
    static const std::array<Shape, 0> all{};
    return all;
}

}  // namespace host::powershell_standin

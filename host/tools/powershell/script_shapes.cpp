#include "script_shapes.hpp"

#include <array>

namespace host::powershell_standin {

// Each script family defines its shape in a source file of its own.
Shape shortcut_create_shape();

std::span<const Shape> shapes() {
    static const std::array<Shape, 1> all{shortcut_create_shape()};
    return all;
}

}  // namespace host::powershell_standin

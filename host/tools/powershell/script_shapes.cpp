#include "script_shapes.hpp"

#include <array>

namespace host::powershell_standin {

std::span<const Shape> shapes() {
    static const std::array all{kPythonDownloadShape};
    return all;
}

}  // namespace host::powershell_standin

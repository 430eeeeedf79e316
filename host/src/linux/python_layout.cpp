/*
 * Names the Python interpreter by one backslashed relative path for both layouts.
 */
#include "host/python_layout.hpp"

namespace host::python_layout {

std::string_view standalone_interpreter() noexcept {
    return "bin\\python3";
}

std::string_view venv_interpreter() noexcept {
    return "bin\\python3";
}

}  // namespace host::python_layout

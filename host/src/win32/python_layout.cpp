/*
 * Gives the interpreter's relative path in standalone and venv layouts on Windows.
 */
#include "host/python_layout.hpp"

namespace host::python_layout {

std::string_view standalone_interpreter() noexcept {
    return "python.exe";
}

std::string_view venv_interpreter() noexcept {
    return "Scripts\\python.exe";
}

}  // namespace host::python_layout

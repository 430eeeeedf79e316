#pragma once
// Where a portable CPython tree and a virtual environment keep their
// interpreter on this platform: Windows builds put python.exe at the top of
// the tree and Scripts\python.exe in an environment; POSIX builds use
// bin/python3 in both.
#include <string_view>

namespace host::python_layout {

// Relative to the unpacked tree's "python" folder.
std::string_view standalone_interpreter() noexcept;
// Relative to the virtual environment's folder.
std::string_view venv_interpreter() noexcept;

}  // namespace host::python_layout

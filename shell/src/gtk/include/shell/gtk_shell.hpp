#pragma once
// The shell on GTK 3 and WebKitGTK 4.1. Only programs that open a window
// name it (the installer's main and test programs); the installer's core
// takes the builder it is handed.
#include <memory>

#include "shell/app.hpp"

namespace shell {

// A builder of the GTK shell. Its `run` throws ShellError when there is no
// display; once the window is open it never returns (closing the last
// window ends the process with code 0).
std::unique_ptr<Builder> make_gtk_builder();

}  // namespace shell

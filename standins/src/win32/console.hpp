#pragma once
// What every Windows stand-in does first: its arguments as UTF-8 (from the
// UTF-16 command line, never the code page), and standard output and error in
// binary mode, so the CR LF the stand-ins write stays CR LF.
#include <string>
#include <vector>

namespace standins::win32 {

// The arguments after the program name, as CommandLineToArgvW splits them.
std::vector<std::string> arguments();

}  // namespace standins::win32

#pragma once
// The stand-in's whole work, after each platform's entry has read its
// arguments as UTF-8: checks the product's fixed options, finds the script's
// shape and runs it.
#include <span>
#include <string>

namespace host::powershell_standin {

// `args` without the program name; gives the exit code.
int run(std::span<const std::string> args);

}  // namespace host::powershell_standin

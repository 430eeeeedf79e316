#pragma once
// The `powershell` stand-in: started as
// `powershell -NoProfile -NonInteractive -Command <script>`, it carries out
// exactly the scripts the product sends. Each shape is the exact template the
// product sends (see host/powershell.hpp: "<<>>" marks a single-quoted
// literal), with the code that carries out its effect. A script that matches
// no template is refused with exit code 1, so a change to a product script
// fails its end-to-end test until the stand-in learns it, and an unknown
// script never does something else.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace standins::powershell {

// The stand-in's whole work, after each platform's entry has read its
// arguments as UTF-8: checks the product's fixed options, finds the script's
// shape and runs it. `args` without the program name; gives the exit code.
int run(std::span<const std::string> args);

struct Shape {
    std::string_view name;
    std::string_view templ;
    // Runs the script with the literals read from it; gives the exit code.
    // Writes the script's output to standard output.
    int (*run)(const std::vector<std::string>& literals);
};

std::span<const Shape> shapes();

// The families, each defined in a source file of its own.
extern const Shape kPythonDownloadShape;
extern const Shape kShortcutRemovalShape;
extern const Shape kShortcutCreateShape;
std::span<const Shape> process_list_shapes();

// Whether a file name or path ends in ".lnk", compared as PowerShell's
// -like does (ignoring case).
bool has_lnk_extension(std::string_view name);

// The -OutFile value is a wildcard pattern: a backtick escapes the next
// character. Gives the path it names.
std::string unescape_wildcards(std::string_view pattern);

}  // namespace standins::powershell

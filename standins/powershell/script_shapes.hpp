#pragma once
// The scripts the `powershell` stand-in knows. Each shape is the exact
// template the product sends (see host/powershell.hpp: "<<>>" marks a
// single-quoted literal), with the code that carries out its effect on the
// emulated prefix. A script that matches no template is refused, so a change
// to a product script fails its end-to-end test until the stand-in learns it.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host::powershell_standin {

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

}  // namespace host::powershell_standin

// The shortcut-creation script: WScript.Shell's CreateShortcut(...).Save()
// with a target, a working folder and a description, written as the host
// layer's .lnk stand-in file.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/lnk_file.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "installer/scripts/shortcut_create.hpp"
#include "script_shapes.hpp"

namespace host::powershell_standin {
namespace {

int create_shortcut(const std::vector<std::string>& literals) {
    const std::string& file = literals.at(0);
    if (!has_lnk_extension(file)) {
        // The shell object accepts only shortcut file names.
        std::fputs(
            "Exception calling \"CreateShortcut\" with \"1\" argument(s): \"The shortcut pathname must end "
            "with "
            ".lnk or .url.\"\n",
            stderr);
        return 1;
    }
    host::lnk::Shortcut shortcut;
    shortcut.target_path = literals.at(1);
    shortcut.working_directory = literals.at(2);
    shortcut.description = literals.at(3);
    try {
        host::lnk::save(file, shortcut);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception calling \"Save\" with \"0\" argument(s): \"%s\"\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

const Shape kShortcutCreateShape{"shortcut-create", installer::scripts::kShortcutCreateScript,
                                 create_shortcut};

}  // namespace host::powershell_standin

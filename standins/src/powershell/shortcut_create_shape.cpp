// The shortcut-creation script: WScript.Shell's CreateShortcut(...).Save()
// with a target, a working folder and a description, written as the
// platform keeps shortcut files (standins/shortcut_file.hpp).
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "product_scripts/shortcut_create.hpp"
#include "standins/powershell.hpp"
#include "standins/shortcut_file.hpp"

namespace standins::powershell {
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
    try {
        save_shortcut(file, {literals.at(1), literals.at(2), literals.at(3)});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception calling \"Save\" with \"0\" argument(s): \"%s\"\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

const Shape kShortcutCreateShape{"shortcut-create", product_scripts::kShortcutCreateScript, create_shortcut};

}  // namespace standins::powershell

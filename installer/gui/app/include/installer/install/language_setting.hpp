#pragma once
// Hands the wizard's language on to the installed suite: `language` of the
// "gui" section of the shared settings file, where the GUI and the next
// installer run read it.
#include <string_view>

namespace installer {

// One load-change-save of the settings file under the settings lock. A
// failure is logged as a warning, never returned: it does not affect the
// install.
void save_language_setting(std::string_view language);

}  // namespace installer

#pragma once
// The application context in the shell's own terms: the window, the embedded
// wizard served by path, the policy header, the permission check and the
// default icon.
#include <memory>

#include "installer/app_context.hpp"
#include "shell/app.hpp"

namespace installer {

shell::AppConfig shell_config(std::shared_ptr<const ApplicationContext> context);

// Builds the application context from the embedded assets and turns it into
// the shell's configuration (start-up runs this on its 8 MiB-stack thread).
shell::AppConfig build_shell_config();

}  // namespace installer

#pragma once
// Until the application context with the embedded wizard lands: the window
// settings of the product, a small built-in page that shows the window and
// the native side's answers, and the permissions the page needs.
#include "shell/app.hpp"

namespace installer {

shell::AppConfig build_standin_context();

}  // namespace installer

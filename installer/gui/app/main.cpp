// The installer on this platform: the arguments as the entry takes them and
// the GTK shell for the window.
#include <string>
#include <vector>

#include "installer/startup/entry.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    return installer::run_main(std::vector<std::string>(argv, argv + argc), {shell::make_gtk_builder});
}

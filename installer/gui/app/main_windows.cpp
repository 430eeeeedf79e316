// The installer on Windows: a program of the GUI subsystem, so starting it
// opens no console window. The arguments come from the wide command line
// (the C library's argv would have gone through the ANSI code page). There is
// no web view backend here: the windowed mode says so and ends with 101.
#include "host/startup.hpp"
#include "installer/startup/entry.hpp"

int main(int argc, char** argv) {
    return installer::run_main(host::startup::arguments(argc, argv), {});
}

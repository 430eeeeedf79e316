#pragma once
// What the process entry needs of the system before any mode runs: its
// arguments, a console to report on, and a way to tell a user who sees no
// console that the program cannot start.
#include <string>
#include <string_view>
#include <vector>

namespace host::startup {

// The process's arguments, the program name first, as UTF-8. Windows: the
// process's own command line (GetCommandLineW), split by the Windows rules
// (those of CommandLineToArgvW), so a folder such as C:\Spiele\Tovrané
// arrives whole whatever the code page; an unpaired surrogate becomes U+FFFD.
// Linux: `argv` as given.
std::vector<std::string> arguments(int argc, char** argv);

// The console uninstall: attaches to the parent process's console
// (AttachConsole with ATTACH_PARENT_PROCESS) or, failing that, opens a new
// one (AllocConsole), and connects standard output and standard error to it.
// Handles the starter redirected (a pipe, a file) stay where they lead.
// Nothing to do on Linux: standard error is already the caller's.
void attach_or_open_console() noexcept;

// The elevated mode, which must not open a console window: a program of the
// Windows GUI subsystem started with redirected handles writes to them as
// they are; started from a console without redirection, its standard error
// is connected to the parent's console. Nothing to do on Linux.
void attach_parent_console() noexcept;

// Tells the user that the program cannot start: the line
// "Tovrane installer: fatal error: <text>" on standard error and, on Windows,
// where a windowed program has no console to show it, the same text in one
// message box (titled `caption`) that waits for the user. Unattended runs set
// the environment variable TOVRANE_NO_DIALOGS to 1: no box, the line only.
void report_fatal(std::string_view caption, std::string_view text) noexcept;

}  // namespace host::startup

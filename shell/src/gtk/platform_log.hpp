#pragma once
// The window's libraries (GLib, GTK, WebKitGTK) report through GLib's own
// logging. Left alone, their lines reach standard error in GLib's layout and
// never the log file; forwarded, they pass the installed logger's filter and
// come out in its line layout beside the program's own events. A program
// that installed no logger keeps GLib's own output.
namespace shell {

// Sends every GLib log record of this process to the process-wide logger:
// errors and criticals as ERROR, warnings as WARN, messages and infos as
// INFO, debug records as DEBUG, each with its message text alone. GLib takes
// one such writer per process; later calls do nothing.
void forward_platform_logs();

}  // namespace shell

#pragma once
// The Windows environment as the program sees it. On Linux a Windows variable
// that is set is used as it is (its value is a Windows path); an unset one is
// derived from the emulated profile:
//   TEMP, TMP       TMPDIR in Windows form when TMPDIR is an absolute path,
//                   else C:\users\<user>\AppData\Local\Temp
//   APPDATA         C:\users\<user>\AppData\Roaming
//   LOCALAPPDATA    C:\users\<user>\AppData\Local
//   USERPROFILE     C:\users\<user>
//   SystemRoot, WINDIR  C:\windows
//   ProgramFiles    C:\Program Files (ProgramFiles(x86): C:\Program Files (x86))
//   ProgramData     C:\ProgramData
//   SystemDrive     C:
//   USERNAME        the Linux user name (<user> above)
//   USERDOMAIN      computer_name(), the emulated machine's name
// Derived names match in any letter case, as Windows variable names do.
// Derived values follow TOVRANE_HOST_ROOT and TMPDIR at every call.
//
// Every access goes through one lock, so the program's own set/unset never
// races a read.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::env {

// The variable's value as raw bytes (which may not be valid UTF-8: that is the
// Linux form of a value "that is not valid Unicode"), or nothing when unset.
std::optional<std::string> get(std::string_view name);
// The value when it is valid UTF-8; nothing when the variable is unset or its
// value is not valid Unicode, which counts as unset.
std::optional<std::string> get_text(std::string_view name);

void set(std::string_view name, std::string_view value);
// Removes the variable. A derived Windows variable disappears too, as it
// would on Windows, until it is set again or reset.
void unset(std::string_view name);
// Removes the variable so that a derived one is derived again.
void reset(std::string_view name);

// True when get(name) gives a derived value (the variable is neither set nor
// removed by the program).
bool is_derived(std::string_view name);

// The real process environment (no derived values), e.g. for a child process.
std::vector<std::pair<std::string, std::string>> snapshot();

// The Windows folder: SystemRoot when it is set, valid UTF-8 and absolute,
// else C:\windows. Programs of the system are started from its System32
// folder, never found through PATH.
std::string system_root();

// This machine's name (GetComputerNameW); on Linux the emulated machine's,
// "TOVRANE-HOST".
std::string computer_name();

}  // namespace host::env

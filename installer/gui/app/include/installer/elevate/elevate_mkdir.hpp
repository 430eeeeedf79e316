#pragma once
// The elevated folder-creation mode: `--elevate-mkdir <folder> --grant
// <account>`, started with administrator rights by an install that cannot
// create its folder. It checks the folder and the account, creates the folder
// with its parents and gives the account full control of the folder it
// checked, through the open handle (host::secure_folder::grant), never by
// its name again. It logs nothing and reports only through standard error and
// the exit code.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/model/failure.hpp"

namespace installer {

// Nothing when the folder may be created and granted; else the reason:
// "path must be absolute", "path must not contain . or ..", "refusing a drive
// root", "refusing a path inside the Windows folder" (SystemRoot, then
// WINDIR, then the Windows folder the host layer knows), then, on the path
// as Windows resolves it (separators collapsed, "." and verbatim or device
// prefixes gone): "refusing a name that ends in a dot or a blank", "refusing
// a name with a colon", "refusing a short (8.3) name", "refusing a device or
// volume path", "refusing a network path to this machine or an
// administrative share", "refusing a path with the character '<c>' that
// Windows forbids in names" (a control character shown as U+00XX),
// "refusing a path inside a system folder", "refusing a path inside an
// autostart folder", "refusing a system folder" (Program Files, Program
// Files (x86), ProgramData, the Users folder and every profile in it),
// "refusing a path inside another user's profile" (with `account`: inside a
// profile that is not the account's user name) or "refusing a folder that
// holds a system folder". The system folders come from the host layer's
// protected-folder service, never from the environment. The mode itself
// refuses further, once the folder exists, "refusing a path through a link or
// reparse point", any folder that is really a protected one under another
// name, and "refusing a folder that is not empty and holds no Tovrane
// install".
Failure validate_elevated_dir(std::string_view path);
Failure validate_elevated_dir(std::string_view path, std::optional<std::string_view> account);

// The position of the first argument equal to "--grant", over the whole list.
std::optional<std::size_t> find_grant_arg(const std::vector<std::string>& args);

// Runs the mode for the argument list (the program name first) whose entry
// `elevate_at` is the first "--elevate-mkdir". Returns the exit code: 0, or 1
// after one line on standard error.
int run_elevate_mkdir(const std::vector<std::string>& args, std::size_t elevate_at);

}  // namespace installer

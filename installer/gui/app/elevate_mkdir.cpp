#include "installer/elevate_mkdir.hpp"

#include <algorithm>
#include <cstdio>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/os_error.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"

namespace installer {
namespace {

using host::winpath::ComponentKind;

// Lower-cased, "/" as "\", and a verbatim or device prefix taken off, so that
// \\?\C:\Windows and //./c:/windows compare as c:\windows.
std::string comparison_text(std::string_view path) {
    std::string text = host::text::to_lower(host::text::lossy_utf8(path));
    std::replace(text.begin(), text.end(), '/', '\\');
    if (text.starts_with("\\\\?\\unc\\"))
        return "\\\\" + text.substr(8);
    if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\"))
        return text.substr(4);
    return text;
}

// The folder as a list of lower-cased names, the drive or share first.
std::vector<std::string> name_key(std::string_view path) {
    const std::string text = comparison_text(path);
    std::vector<std::string> key;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\\', start), text.size());
        if (std::string name = text.substr(start, end - start); !name.empty() && name != ".")
            key.push_back(name);
        start = end + 1;
    }
    return key;
}

std::optional<std::string> env_text(const char* name) {
    auto value = host::env::get(name);
    if (!value || value->empty() || !host::text::is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

// The folders whose creation or re-granting would hand a user the system:
// the well-known ones of the environment and their usual places.
std::vector<std::string> system_folders() {
    std::vector<std::string> folders;
    const std::string drive = env_text("SystemDrive").value_or("C:");
    for (const char* name : {"\\Program Files", "\\Program Files (x86)", "\\ProgramData", "\\Users"}) {
        folders.push_back(drive + name);
    }
    for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "ProgramData",
                            "ALLUSERSPROFILE", "USERPROFILE", "SystemRoot", "WINDIR"}) {
        if (auto value = env_text(var))
            folders.push_back(*value);
    }
    if (auto profile = env_text("USERPROFILE")) {
        if (auto users = host::winpath::parent(*profile))
            folders.push_back(*users);
    }
    return folders;
}

int fail(std::string_view message) {
    // Written by length: icacls's own text may hold a NUL.
    const std::string line = "elevate-mkdir: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace

std::optional<std::string> validate_elevated_dir(std::string_view path) {
    if (!host::winpath::is_absolute(path))
        return "path must be absolute";
    const auto components = host::winpath::components(path);
    if (std::any_of(components.begin(), components.end(), [](const auto& c) {
            return c.kind == ComponentKind::CurDir || c.kind == ComponentKind::ParentDir;
        })) {
        return "path must not contain . or ..";
    }
    if (std::none_of(components.begin(), components.end(),
                     [](const auto& c) { return c.kind == ComponentKind::Normal; })) {
        return "refusing a drive root";
    }

    const std::string text = comparison_text(path);
    for (const char* var : {"SystemRoot", "WINDIR"}) {
        const auto value = host::env::get(var);
        if (!value || !host::text::is_valid_utf8(*value))
            continue;
        std::string windows = host::text::to_lower(*value);
        while (!windows.empty() && windows.back() == '\\') windows.pop_back();
        if (windows.empty())
            continue;
        if (text == windows || text.starts_with(windows + "\\"))
            return "refusing a path inside the Windows folder";
    }

    const auto key = name_key(path);
    for (const auto& folder : system_folders()) {
        const auto system = name_key(folder);
        if (key == system)
            return "refusing a system folder";
        if (key.size() < system.size() && std::equal(key.begin(), key.end(), system.begin())) {
            return "refusing a folder that holds a system folder";
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> find_grant_arg(const std::vector<std::string>& args) {
    const auto at = std::find(args.begin(), args.end(), "--grant");
    if (at == args.end())
        return std::nullopt;
    return static_cast<std::size_t>(at - args.begin());
}

int run_elevate_mkdir(const std::vector<std::string>& args, std::size_t elevate_at) {
    if (elevate_at + 1 >= args.size())
        return fail("missing path argument");
    const std::string& folder = args[elevate_at + 1];
    if (auto reason = validate_elevated_dir(folder))
        return fail(*reason);
    try {
        host::fs::create_dirs(folder);
    } catch (const host::OsError& e) {
        return fail(std::string("failed to create dir: ") + e.what());
    }

    const auto grant_at = find_grant_arg(args);
    if (!grant_at || *grant_at + 1 >= args.size())
        return fail("missing --grant user");
    const std::string& account = args[*grant_at + 1];

    // Always the system folder's icacls, never one found through PATH.
    host::process::Command icacls;
    icacls.program = host::winpath::join(host::env::system_root(), "System32\\icacls.exe");
    icacls.args = {folder, "/grant", account + ":(OI)(CI)F", "/T", "/Q"};
    icacls.no_window = true;
    host::process::Output result;
    try {
        result = host::process::run(icacls);
    } catch (const host::OsError& e) {
        return fail(std::string("icacls spawn error: ") + e.what());
    }
    if (result.exit_code != 0)
        return fail("icacls failed: " + host::text::lossy_utf8(result.err));
    return 0;
}

}  // namespace installer

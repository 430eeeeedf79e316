/*
 * Deletes a folder by force, after refusing paths whose loss would hurt the user or the system.
 * force_remove_dir first asks check_removal_allowed, which compares the path, as written and with
 * links resolved, with a list of protected folders built afresh for each check; only then does
 * walk_remove delete. Whether one path holds another is decided on lists of lower-cased names, so
 * part of a name doesn't match. Deleting and waiting go through RemovalOps, which a caller can
 * replace.
 */
#include "installer/removal.hpp"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/known_folders.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "updater/paths.hpp"

namespace installer {
namespace {

// The path as lower-cased names, the drive or share first; "/" and "\" alike,
// a verbatim or device prefix taken off, so that \\?\C:\Users and c:/users
// give the same key.
std::vector<std::string> name_key(std::string_view path) {
    std::string text = host::text::to_lower(host::text::lossy_utf8(path));
    std::replace(text.begin(), text.end(), '/', '\\');
    if (text.starts_with("\\\\?\\unc\\"))
        text = "\\\\" + text.substr(8);
    else if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\"))
        text = text.substr(4);
    std::vector<std::string> key;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\\', start), text.size());
        // Empty names come from doubled, leading or trailing separators and are dropped, as single
        // dots are; a .. stays in the key as a name.
        if (std::string name = text.substr(start, end - start); !name.empty() && name != ".")
            key.push_back(std::move(name));
        start = end + 1;
    }
    return key;
}

struct Protected {
    std::string label;
    std::string path;
};

void add(std::vector<Protected>& out, std::string label, std::string path) {
    while (path.size() > 1 && host::winpath::is_separator(path.back()) && path[path.size() - 2] != ':')
        path.pop_back();
    if (path.empty() || !host::winpath::is_absolute(path))
        return;
    // When the folder is reached through a link, its real place is protected as well as the name
    // it was given.
    if (auto real = host::fs::real_path(path); real && !updater::same_path(*real, path))
        out.push_back({label, *real});
    out.push_back({std::move(label), std::move(path)});
}

std::vector<Protected> protected_folders() {
    using host::known_folders::Id;
    std::vector<Protected> out;
    const std::pair<Id, const char*> known[] = {
        {Id::Profile, "the user profile"},       {Id::Desktop, "the Desktop folder"},
        {Id::Documents, "the Documents folder"}, {Id::Downloads, "the Downloads folder"},
        {Id::RoamingAppData, "APPDATA"},         {Id::LocalAppData, "LOCALAPPDATA"},
        {Id::ProgramFiles, "Program Files"},     {Id::ProgramFilesX86, "Program Files (x86)"},
        {Id::Windows, "the Windows folder"},     {Id::Programs, "the Start-menu Programs folder"},
    };
    for (const auto& [id, label] : known) {
        if (auto lookup = host::known_folders::path(id); lookup.ok())
            add(out, label, lookup.path);
    }
    // The variables are read besides the known folders because the two can name different places,
    // and a variable may fill the gap a failed lookup leaves. Duplicates do no harm, as
    // match_protected stops at the first hit.
    const std::pair<const char*, const char*> vars[] = {
        {"USERPROFILE", "the user profile"},
        {"APPDATA", "APPDATA"},
        {"LOCALAPPDATA", "LOCALAPPDATA"},
        {"ProgramFiles", "Program Files"},
        {"ProgramFiles(x86)", "Program Files (x86)"},
        {"ProgramW6432", "Program Files"},
        {"SystemRoot", "the Windows folder"},
        {"WINDIR", "the Windows folder"},
    };
    for (const auto& [var, label] : vars) {
        if (auto value = host::env::get_text(var))
            add(out, label, *value);
    }
    try {
        add(out, "the temporary folder", host::fs::temp_dir());
    } catch (const std::exception&) {
        // No temporary folder: nothing to protect there.
    }
    return out;
}

// "it is ..." or "it holds ..." when `path` is or holds a protected folder.
std::optional<std::string> match_protected(std::string_view path, const std::vector<Protected>& folders) {
    const auto key = name_key(path);
    for (const auto& folder : folders) {
        if (updater::same_path(path, folder.path))
            return "it is " + folder.label;
        const auto other = name_key(folder.path);
        if (key == other)
            return "it is " + folder.label;
        // A shorter key that begins the other one is a parent: c:, users holds c:, users, name.
        // The reverse is allowed, so a folder inside Program Files can be removed while Program
        // Files itself can't.
        if (key.size() < other.size() && std::equal(key.begin(), key.end(), other.begin()))
            return "it holds " + folder.label;
    }
    return std::nullopt;
}

std::optional<std::string> walk_remove(std::string_view path, const RemovalOps& ops);

}  // namespace

std::optional<std::string> check_removal_allowed(std::string_view path) {
    using Fault = host::winpath::FolderPathFault;
    if (const auto fault = host::winpath::folder_path_fault(path)) {
        switch (*fault) {
            case Fault::NotAbsolute:
                return "not an absolute path";
            case Fault::DotComponent:
                return "the path holds . or ..";
            case Fault::Root:
                return "a drive or share root";
        }
    }
    const auto folders = protected_folders();
    if (auto reason = match_protected(path, folders))
        return reason;
    // The written path can look harmless and still be a link to a root or a protected folder, so
    // the resolved one is tested too. A path that can't be resolved is judged as written.
    if (auto real = host::fs::real_path(path)) {
        if (host::winpath::components(*real).size() <= 2)
            return "a drive or share root";
        if (auto reason = match_protected(*real, folders))
            return *reason + " (through a link)";
    }
    return std::nullopt;
}

// True also when both are the same folder. Whole names are compared, so c:\app2 is not within
// c:\app. The resolved paths are a second chance that can only turn a no into a yes.
bool path_within(std::string_view inner, std::string_view outer) {
    const auto within = [](std::string_view a, std::string_view b) {
        const auto ka = name_key(a), kb = name_key(b);
        return ka.size() >= kb.size() && std::equal(kb.begin(), kb.end(), ka.begin());
    };
    if (within(inner, outer))
        return true;
    const auto real_inner = host::fs::real_path(inner);
    const auto real_outer = host::fs::real_path(outer);
    return real_inner && real_outer && within(*real_inner, *real_outer);
}

bool guard_removal(std::string_view path) {
    if (auto reason = check_removal_allowed(path)) {
        host::log::warn("[Uninstall] Refusing to remove {}: {}", host::text::lossy_utf8(path), *reason);
        return false;
    }
    return true;
}

RemovalOps default_removal_ops() {
    return RemovalOps{
        [](std::string_view p) { host::fs::remove_tree(p); },
        [](std::string_view p) { host::fs::remove_file(p); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

std::optional<std::string> force_remove_dir(std::string_view path) {
    return force_remove_dir(path, default_removal_ops());
}

std::optional<std::string> force_remove_dir(std::string_view path, const RemovalOps& ops) {
    if (!guard_removal(path))
        return "refused: " + *check_removal_allowed(path);
    return walk_remove(path, ops);
}

namespace {

// To be reached through force_remove_dir, as nothing here checks the path again. Text comes back
// only when listing this folder fails with an OsError; a child that stays behind is not reported,
// nor is the result of a nested call.
std::optional<std::string> walk_remove(std::string_view path, const RemovalOps& ops) {
    try {
        ops.remove_tree(path);
        return std::nullopt;
    } catch (const std::exception&) {
        // Retried below, after a pause for whatever held a file to let go.
    }
    // Each nested folder whose own first try fails waits again, so the total time grows with the
    // number of such folders.
    ops.wait(std::chrono::milliseconds(500));

    // Never follow a link here: a link to a folder is removed as a link.
    switch (host::fs::type_of(path, false)) {
        case host::fs::FileType::Directory:
            break;
        case host::fs::FileType::Symlink:
            try {
                ops.remove_file(path);
            } catch (const std::exception&) {
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }

    std::vector<host::fs::DirEntry> entries;
    try {
        entries = host::fs::list_dir(path);
    } catch (const host::OsError& e) {
        return std::string(e.what());
    }
    for (const auto& entry : entries) {
        const std::string child = host::winpath::join(path, entry.name);
        // list_dir reports links as links; a Directory here is a real folder.
        if (entry.type == host::fs::FileType::Directory) {
            (void)walk_remove(child, ops);
            continue;
        }
        // Windows refuses to delete a file that has the read-only attribute.
        if (entry.type == host::fs::FileType::File) {
            try {
                host::fs::set_readonly(child, false);
            } catch (const std::exception&) {
            }
        }
        try {
            ops.remove_file(child);
        } catch (const std::exception&) {
        }
    }
    // The folder itself is still there after the loop, so the tree removal runs again for it and
    // whatever is left inside.
    try {
        ops.remove_tree(path);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

}  // namespace installer

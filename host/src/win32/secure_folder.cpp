#include "host/secure_folder.hpp"

#include <windows.h>

#include <optional>

#include "host/known_folders.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "wide.hpp"

namespace host::secure_folder {
namespace {

using win32::Handle;

struct Identity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(HANDLE folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder, &info))
        win32::throw_last_error();
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Opens a folder for walking. Without FILE_SHARE_DELETE: while the handle is
// held, nobody can rename, move or delete the folder, so the path walked
// stays the path checked. With `follow` false a link is opened as itself.
Handle open_dir(const std::wstring& path, bool follow) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
}

// The folder and every folder above it up to its volume's root, by
// identity, from the folder's real path (every link resolved).
std::vector<Identity> chain_of(HANDLE folder) {
    std::vector<Identity> chain{identity_of(folder)};
    const std::string real = win32::narrow(win32::final_path_of(folder));
    std::optional<std::string> parent = winpath::parent(real);
    for (int guard = 0; parent && guard < 4096; ++guard) {
        const Handle up = open_dir(win32::widen(*parent), true);
        if (!up)
            break;
        const Identity id = identity_of(up.get());
        if (id == chain.back())
            break;
        chain.push_back(id);
        const auto next = winpath::parent(*parent);
        if (!next || *next == *parent)
            break;
        parent = next;
    }
    return chain;
}

struct Known {
    Protected folder;
    std::vector<Identity> chain;  // the folder first, then its parents
};

std::vector<Known> known_protected() {
    std::vector<Known> out;
    for (auto& folder : protected_folders()) {
        const Handle handle = open_dir(win32::widen(folder.path), true);
        // A folder that cannot be reached protects nothing here.
        if (handle)
            out.push_back({std::move(folder), chain_of(handle.get())});
    }
    return out;
}

bool contains(const std::vector<Identity>& chain, std::size_t from, const Identity& id) {
    for (std::size_t i = from; i < chain.size(); ++i) {
        if (chain[i] == id)
            return true;
    }
    return false;
}

// How the open folder meets the protected folders. With `existing` the
// folder is the deepest existing one of a path still to be created below it.
Outcome clash_of(HANDLE folder, const std::vector<Known>& known, bool existing) {
    const std::vector<Identity> chain = chain_of(folder);
    for (const auto& k : known) {
        const Identity& self = k.chain.front();
        if (existing) {
            if (k.folder.reach == Reach::Inside && contains(chain, 0, self))
                return {Clash::Inside, k.folder};
            if (k.folder.reach == Reach::Members && chain.front() == self)
                return {Clash::Is, k.folder};
            continue;
        }
        if (chain.front() == self)
            return {k.folder.reach == Reach::Inside ? Clash::Inside : Clash::Is, k.folder};
        if (k.folder.reach == Reach::Inside && contains(chain, 1, self))
            return {Clash::Inside, k.folder};
        if (k.folder.reach == Reach::Members && chain.size() > 1 && chain[1] == self)
            return {Clash::Is, k.folder};
    }
    for (const auto& k : known) {
        if (!existing && contains(k.chain, 1, chain.front()))
            return {Clash::Holds, k.folder};
    }
    return {};
}

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::vector<Protected> protected_folders() {
    namespace kf = known_folders;
    std::vector<Protected> out;
    const auto add = [&](std::string path, Reach reach, bool windows = false) {
        if (!path.empty())
            out.push_back({std::move(path), reach, windows});
    };
    add(kf::path(kf::Id::Windows).path, Reach::Inside, true);
    add(kf::path(kf::Id::ProgramFiles).path, Reach::Itself);
    add(kf::path(kf::Id::ProgramFilesX86).path, Reach::Itself);
    add(kf::path(kf::Id::ProgramData).path, Reach::Itself);
    add(kf::path(kf::Id::UserProfiles).path, Reach::Members);
    add(kf::path(kf::Id::Profile).path, Reach::Itself);
    return out;
}

Outcome create(std::string_view path) {
    const auto prefix = winpath::prefix(path);
    if (!prefix || !winpath::is_absolute(path))
        throw OsError(ERROR_BAD_PATHNAME);
    std::vector<std::string> names;
    for (const auto& part : winpath::components(path)) {
        if (part.kind == winpath::ComponentKind::Normal)
            names.emplace_back(part.text);
        else if (part.kind == winpath::ComponentKind::CurDir ||
                 part.kind == winpath::ComponentKind::ParentDir)
            throw OsError(ERROR_BAD_PATHNAME);
    }
    const std::vector<Known> known = known_protected();

    // Every folder of the walk stays open (and so in its place) to the end.
    std::string current = std::string(prefix->text) + "\\";
    std::vector<Handle> held;
    held.push_back(open_dir(win32::widen(current), true));
    if (!held.back())
        win32::throw_last_error();
    bool checked_before_creating = false;
    for (const auto& name : names) {
        current = winpath::join(current, name);
        const std::wstring wide = win32::path_arg(current);
        Handle next = open_dir(wide, false);
        if (!next && is_missing(::GetLastError())) {
            if (!checked_before_creating) {
                if (Outcome o = clash_of(held.back().get(), known, /*existing=*/true); o.clash != Clash::None)
                    return o;
                checked_before_creating = true;
            }
            if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
                win32::throw_last_error();
            next = open_dir(wide, false);
        }
        if (!next)
            win32::throw_last_error();
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(next.get(), &info))
            win32::throw_last_error();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            win32::opened_elsewhere(next.get(), held.back().get(), win32::widen(name), wide))
            return {Clash::LinkOnPath, {}};
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            throw OsError(ERROR_DIRECTORY);
        held.push_back(std::move(next));
    }
    return clash_of(held.back().get(), known, /*existing=*/false);
}

}  // namespace host::secure_folder

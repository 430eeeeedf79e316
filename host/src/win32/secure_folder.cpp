#include "host/secure_folder.hpp"

#include <windows.h>

#include <aclapi.h>

#include <optional>

#include "child_dir.hpp"
#include "host/env.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/wide.hpp"
#include "host/winpath.hpp"
#include "secure_folder_walk.hpp"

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

using win32::open_dir;

// What the grant needs on the folder: its security read and changed.
constexpr DWORD kGrantAccess = READ_CONTROL | WRITE_DAC;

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

using Known = detail::Known<Identity>;
using detail::clash_of;
using detail::refused;

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/:") == std::string_view::npos;
}

std::vector<Known> known_protected(std::optional<std::string_view> account_user) {
    std::vector<Known> out;
    for (auto& folder : protected_folders()) {
        try {
            const Handle handle = open_dir(win32::path_arg(folder.path), true);
            // A folder that cannot be reached protects nothing here.
            if (!handle)
                continue;
            Known k{std::move(folder), chain_of(handle.get()), std::nullopt};
            if (k.folder.reach == Reach::Members && account_user && is_plain_name(*account_user)) {
                const std::wstring own = win32::path_arg(winpath::join(k.folder.path, *account_user));
                if (const Handle member = open_dir(own, false); member)
                    k.own_member = identity_of(member.get());
            }
            out.push_back(std::move(k));
        } catch (const OsError&) {
        }
    }
    return out;
}

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Memory the security calls hand out, freed with LocalFree.
struct LocalMemory {
    void* p = nullptr;
    LocalMemory() = default;
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    ~LocalMemory() {
        if (p)
            ::LocalFree(p);
    }
};

std::vector<std::uint8_t> sid_bytes(PSID sid) {
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
}

std::vector<std::uint8_t> well_known_sid(WELL_KNOWN_SID_TYPE type) {
    std::vector<std::uint8_t> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size))
        win32::throw_last_error();
    sid.resize(size);
    return sid;
}

std::vector<std::uint8_t> token_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        win32::throw_last_error();
    const Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        win32::throw_last_error();
    return sid_bytes(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

PSID as_sid(const std::vector<std::uint8_t>& sid) {
    return const_cast<std::uint8_t*>(sid.data());
}

void check_sid(const Account& account) {
    if (account.sid.empty() || !::IsValidSid(as_sid(account.sid)))
        throw OsError(ERROR_INVALID_SID);
}

// protect()'s list: full control for the account, the administrators and
// SYSTEM, and for a folder inherited by everything inside it. Built new, so
// nothing of the list the object had stays.
void protected_list(const Account& account, bool folder, LocalMemory& out) {
    check_sid(account);
    const std::vector<std::uint8_t> admins = well_known_sid(WinBuiltinAdministratorsSid);
    const std::vector<std::uint8_t> system = well_known_sid(WinLocalSystemSid);
    const std::vector<std::uint8_t>* sids[] = {&account.sid, &admins, &system};
    EXPLICIT_ACCESS_W entries[3]{};
    for (std::size_t i = 0; i < 3; ++i) {
        entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].grfInheritance = folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        entries[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(as_sid(*sids[i]));
    }
    PACL acl = nullptr;
    const DWORD status = ::SetEntriesInAclW(3, entries, nullptr, &acl);
    if (status != ERROR_SUCCESS)
        throw OsError(static_cast<int>(status));
    out.p = acl;
}

// Sets protect()'s list on what is open at `handle`, in place of its own and
// cut off from its parent's.
void set_protected(HANDLE handle, const Account& account, bool folder) {
    LocalMemory acl;
    protected_list(account, folder, acl);
    const DWORD status = ::SetSecurityInfo(handle, SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, static_cast<PACL>(acl.p), nullptr);
    if (status != ERROR_SUCCESS)
        throw OsError(static_cast<int>(status));
}

// Protect()'s list for `account` as a folder's security attributes, so that
// a folder made with them has the list from its first moment on.
struct ProtectedAttributes {
    LocalMemory acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};

    explicit ProtectedAttributes(const Account& account) {
        protected_list(account, true, acl);
        if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor, TRUE, static_cast<PACL>(acl.p), FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            win32::throw_last_error();
    }
    ProtectedAttributes(const ProtectedAttributes&) = delete;
    ProtectedAttributes& operator=(const ProtectedAttributes&) = delete;
};

bool trusted_owner(HANDLE handle, const std::optional<Account>& account) {
    PSID owner = nullptr;
    LocalMemory descriptor;
    const DWORD status = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                           nullptr, nullptr, nullptr, &descriptor.p);
    if (status != ERROR_SUCCESS)
        throw OsError(static_cast<int>(status));
    if (!owner || !::IsValidSid(owner))
        return false;
    if (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid))
        return true;
    if (::EqualSid(owner, as_sid(token_user_sid())))
        return true;
    return account && !account->sid.empty() && ::IsValidSid(as_sid(account->sid)) &&
           ::EqualSid(owner, as_sid(account->sid));
}

}  // namespace

std::vector<Protected> protected_folders() {
    return detail::windows_protected_folders();
}

void Folder::close_native(std::intptr_t handle) noexcept {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::optional<Account> find_account(std::string_view name) {
    std::string user(name);
    const std::string machine = env::computer_name();
    if (const auto slash = name.find('\\'); slash != std::string_view::npos) {
        const std::string domain = text::to_lower(name.substr(0, slash));
        if (domain != "." && domain != text::to_lower(machine))
            return std::nullopt;
        user = std::string(name.substr(slash + 1));
    }
    if (!is_plain_name(user) || user.find('\0') != std::string::npos || user.find('@') != std::string::npos)
        return std::nullopt;
    // Always asked with this machine's name, so that a domain account of the
    // same name is never the answer.
    const std::wstring wide = win32::widen(machine + "\\" + user);
    DWORD sid_size = 0, domain_size = 0;
    SID_NAME_USE use{};
    ::LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
    if (sid_size == 0 || ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    std::vector<std::uint8_t> sid(sid_size);
    std::wstring domain(domain_size, L'\0');
    if (!::LookupAccountNameW(nullptr, wide.c_str(), sid.data(), &sid_size, domain.data(), &domain_size,
                              &use))
        return std::nullopt;
    domain.resize(domain_size);
    if (use != SidTypeUser || !::IsValidSid(sid.data()) ||
        text::to_lower(win32::narrow(domain)) != text::to_lower(machine))
        return std::nullopt;
    sid.resize(::GetLengthSid(sid.data()));
    Account account{std::string(name), user};
    account.sid = std::move(sid);
    return account;
}

Account this_account() {
    Account account;
    account.sid = token_user_sid();
    wchar_t name[256] = {}, domain[256] = {};
    DWORD name_size = 256, domain_size = 256;
    SID_NAME_USE use{};
    if (::LookupAccountSidW(nullptr, as_sid(account.sid), name, &name_size, domain, &domain_size, &use)) {
        account.user = win32::narrow(name);
        account.name = win32::narrow(domain) + "\\" + account.user;
    }
    return account;
}

namespace {

// The full path of `name` in the open folder, from the folder's real path.
std::wstring child_path(HANDLE folder, std::wstring_view name) {
    std::wstring path = win32::final_path_of(folder);
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    path += name;
    return path;
}

// Reads the folder's entries through a handle of its own, opened from the
// open folder's real path and checked to be that folder.
template <class Visit>
void each_entry(HANDLE folder, Visit visit) {
    const std::wstring pattern = child_path(folder, L"*");
    WIN32_FIND_DATAW data{};
    HANDLE find =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND)
            return;
        win32::throw_last_error();
    }
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        visit(data);
    } while (::FindNextFileW(find, &data));
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES)
        throw OsError(static_cast<int>(error));
}

}  // namespace

std::vector<Entry> entries(const Folder& folder) {
    if (!folder.is_open())
        throw OsError(ERROR_INVALID_HANDLE);
    std::vector<Entry> out;
    each_entry(reinterpret_cast<HANDLE>(folder.native()), [&](const WIN32_FIND_DATAW& data) {
        const bool file =
            !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        out.push_back({win32::narrow(data.cFileName), file});
    });
    return out;
}

Outcome create(std::string_view path, std::optional<std::string_view> account_user,
               const Account* protect_for) {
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
    const std::vector<Known> known = known_protected(account_user);
    const bool with_account = account_user.has_value();

    // Every folder of the walk stays open (and so in its place) to the end.
    std::string current = std::string(prefix->text) + "\\";
    std::vector<Handle> held;
    held.push_back(open_dir(win32::widen(current), true, names.empty() ? kGrantAccess : 0));
    if (!held.back())
        win32::throw_last_error();
    bool checked_before_creating = false;
    bool created = false;
    // The folders this call made: removed when the call does not end with
    // the folder, so that a failure leaves nothing it made. The walk holds
    // them without sharing deletion, so each is let go first and opened
    // again for its removal, which only goes ahead when what opens is the
    // very folder made (by its identity) and empty.
    struct Made {
        std::size_t at;  // its place in `held`
        std::wstring path;
        Identity id;
    };
    std::vector<Made> made;
    bool done = false;
    struct Undo {
        std::vector<Handle>& held;
        const std::vector<Made>& made;
        const bool& done;
        ~Undo() {
            if (done)
                return;
            for (auto it = made.rbegin(); it != made.rend(); ++it) {
                if (it->at < held.size())
                    held.resize(it->at);
                Handle again(::CreateFileW(
                    it->path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
                BY_HANDLE_FILE_INFORMATION info{};
                if (!again || !::GetFileInformationByHandle(again.get(), &info) ||
                    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                    !(Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow} == it->id))
                    continue;
                FILE_DISPOSITION_INFO gone{TRUE};
                (void)::SetFileInformationByHandle(again.get(), FileDispositionInfo, &gone, sizeof gone);
            }
        }
    } undo_on_failure{held, made, done};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // The last folder is the one granted: opened with the rights that needs.
        const bool last = i + 1 == names.size();
        current = winpath::join(current, name);
        const std::wstring wide = win32::path_arg(current);
        const std::wstring wide_name = win32::widen(name);
        // The folder itself gets protect()'s list as it is made.
        std::optional<ProtectedAttributes> protection;
        if (last && protect_for)
            protection.emplace(*protect_for);
        SECURITY_ATTRIBUTES* attributes = protection ? &protection->attributes : nullptr;
        const auto open_next = [&](bool create) {
            try {
                return win32::open_child_dir(held.back().get(), wide, wide_name, create,
                                             last ? kGrantAccess : 0, attributes);
            } catch (const OsError& e) {
                // Without the right to change its list the last folder is
                // still opened, to read its owner: a change then fails on the
                // handle.
                if (!last || e.code() != ERROR_ACCESS_DENIED)
                    throw;
                return win32::open_child_dir(held.back().get(), wide, wide_name, create, READ_CONTROL,
                                             attributes);
            }
        };
        auto next = open_next(/*create=*/false);
        if (next.missing) {
            if (!checked_before_creating) {
                if (Match m = clash_of(chain_of(held.back().get()), known, /*existing=*/true, with_account);
                    m.clash != Clash::None)
                    return refused(std::move(m));
                checked_before_creating = true;
            }
            next = open_next(/*create=*/true);
        }
        if (next.link) {
            Outcome o;
            o.clash = Clash::LinkOnPath;
            return o;
        }
        created = next.created;
        if (created)
            made.push_back({held.size(), wide, identity_of(next.handle.get())});
        held.push_back(std::move(next.handle));
    }
    if (Match m = clash_of(chain_of(held.back().get()), known, /*existing=*/false, with_account);
        m.clash != Clash::None)
        return refused(std::move(m));
    Outcome o;
    o.folder = Folder(reinterpret_cast<std::intptr_t>(held.back().release()));
    o.created = created;
    done = true;
    return o;
}

namespace {

// Everything below the open folder: each entry opened as itself (a link is
// never followed) and checked to be the folder's entry of that name; links
// are left as they are, and so is a file with a second name elsewhere, which
// a grant here would hand over too.
void protect_below(HANDLE dir, const Account& account, int depth) {
    if (depth > 4096)
        throw OsError(ERROR_CANT_RESOLVE_FILENAME);
    std::vector<std::wstring> names;
    each_entry(dir, [&](const WIN32_FIND_DATAW& data) {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            names.emplace_back(data.cFileName);
    });
    for (const auto& name : names) {
        const std::wstring path = child_path(dir, name);
        Handle entry(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | kGrantAccess,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!entry) {
            if (is_missing(::GetLastError()))
                continue;  // gone meanwhile
            win32::throw_last_error();
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(entry.get(), &info))
            win32::throw_last_error();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            win32::opened_elsewhere(entry.get(), dir, name, path))
            continue;  // a link, or replaced by one meanwhile: not entered
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            set_protected(entry.get(), account, true);
            protect_below(entry.get(), account, depth + 1);
        } else if (info.nNumberOfLinks == 1) {
            set_protected(entry.get(), account, false);
        }
    }
}

}  // namespace

namespace {

// The open folder's handle, checked to be a folder.
HANDLE folder_handle(const Folder& folder) {
    if (!folder.is_open())
        throw OsError(ERROR_INVALID_HANDLE);
    const auto handle = reinterpret_cast<HANDLE>(folder.native());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        win32::throw_last_error();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw OsError(ERROR_DIRECTORY);
    return handle;
}

}  // namespace

bool owned_by_trusted(const Folder& folder, const std::optional<Account>& account) {
    return trusted_owner(folder_handle(folder), account);
}

bool owned_by_trusted(std::string_view path) {
    try {
        const Handle handle(
            ::CreateFileW(win32::path_arg(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!handle || !::GetFileInformationByHandle(handle.get(), &info) ||
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        return trusted_owner(handle.get(), std::nullopt);
    } catch (const OsError&) {
        return false;
    }
}

void protect(const Folder& folder, const Account& account) {
    set_protected(folder_handle(folder), account, true);
}

void grant(const Folder& folder, const Account& account, bool tree) {
    const HANDLE handle = folder_handle(folder);
    check_sid(account);
    set_protected(handle, account, true);
    if (tree)
        protect_below(handle, account, 0);
}

}  // namespace host::secure_folder

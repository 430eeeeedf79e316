// The Windows build of the icacls stand-in (Wine's own is a stub): the grant
// subset the product sends (standins/icacls_args.hpp), each grant added to the
// object's access list through the security API. With /T everything below
// a folder gets it too; links met on the way are granted as links and never
// entered.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "console.hpp"
#include "host/wide.hpp"
#include "host/winpath.hpp"
#include "standins/icacls_args.hpp"

namespace {

namespace args = standins::icacls;

// Exit code for an unknown account or for any entry that could not be granted; a missing target
// has its own code, 2.
constexpr int kFailed = 1;

// One grant ready for apply. The SID bytes are owned here, but spec points into the parsed
// request, which must outlive it.
struct Grant {
    std::vector<unsigned char> sid;
    const args::Grant* spec;
};

std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    // With the allocate flag the system makes the buffer and stores its address through the text
    // argument, hence the cast of a pointer to a pointer. The buffer is ours to free with
    // LocalFree.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Without a system message the bare number is given, as in "error 5". System messages end in a
    // line break, which is trimmed below because callers add their own.
    std::string out = n ? host::win32::narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
    if (text)
        ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

// Asks twice: the first call has no buffers and only reports the sizes needed, the second fills
// them. An unknown name leaves the SID size at 0 and gives nothing.
std::optional<std::vector<unsigned char>> lookup(const std::string& account) {
    const std::wstring name = host::win32::widen(account);
    DWORD sid_size = 0, domain_size = 0;
    SID_NAME_USE use{};
    ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
    if (sid_size == 0)
        return std::nullopt;
    std::vector<unsigned char> sid(sid_size);
    // The call wants room for the domain name as well, though only the SID is used.
    std::wstring domain(domain_size + 1, L'\0');
    if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size, domain.data(), &domain_size,
                              &use))
        return std::nullopt;
    return sid;
}

// Adds the grants to the object's own access list; the system's error code
// on failure.
DWORD apply(const std::wstring& path, const std::vector<Grant>& grants) {
    // old_dacl will point inside descriptor, so it is never freed by itself, and descriptor must
    // stay until the new list has been built.
    PACL old_dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD rc = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, &old_dacl, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<EXPLICIT_ACCESSW> entries;
    for (const auto& grant : grants) {
        EXPLICIT_ACCESSW entry{};
        entry.grfAccessPermissions =
            grant.spec->full_control ? GENERIC_ALL
                                     : FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
        // Adds to the rights the account already has; SET_ACCESS would replace them.
        entry.grfAccessMode = GRANT_ACCESS;
        // Inheritance flags are separate bits: object and container inherit together give 1 | 2 =
        // 3, and no flag at all limits the entry to this object.
        entry.grfInheritance = (grant.spec->object_inherit ? OBJECT_INHERIT_ACE : 0) |
                               (grant.spec->container_inherit ? CONTAINER_INHERIT_ACE : 0) |
                               (grant.spec->inherit_only ? INHERIT_ONLY_ACE : 0) |
                               (grant.spec->no_propagate ? NO_PROPAGATE_INHERIT_ACE : 0);
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        // In the SID form this field carries a SID pointer, not a name. It points into grants, so
        // those bytes must stay put until SetEntriesInAclW returns.
        entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(const_cast<unsigned char*>(grant.sid.data()));
        entries.push_back(entry);
    }
    PACL new_dacl = nullptr;
    // Merges the entries with the old list into a newly allocated one, so existing entries for
    // other accounts survive.
    rc = ::SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), old_dacl, &new_dacl);
    if (rc == ERROR_SUCCESS) {
        // Only the access list is named in the flags, so owner, group and audit list stay as they
        // are.
        rc = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION, nullptr, nullptr, new_dacl, nullptr);
        ::LocalFree(new_dacl);
    }
    ::LocalFree(descriptor);
    return rc;
}

// Carries the grants, the options and the running counts through the recursion. Both methods
// return false to stop the whole walk, and the counts feed the summary line and the exit code.
struct Walk {
    const std::vector<Grant>& grants;
    bool quiet;
    bool keep_going;
    std::size_t done = 0, failed = 0;

    // Grants one entry; false when the walk must stop.
    bool one(const std::string& path) {
        const DWORD rc = apply(host::win32::path_arg(path, true), grants);
        if (rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "%s: %s\r\n", path.c_str(), error_text(rc).c_str());
            ++failed;
            // The failure is counted either way; keep_going decides whether the remaining entries
            // still get their turn.
            return keep_going;
        }
        ++done;
        if (!quiet)
            std::printf("processed file: %s\r\n", path.c_str());
        return true;
    }

    // Goes depth first through the folder's contents; the folder itself must already have been
    // granted by the caller.
    bool below(const std::string& folder) {
        WIN32_FIND_DATAW found{};
        const std::wstring pattern = host::win32::path_arg(host::winpath::join(folder, "*"), true);
        HANDLE search =
            ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            // No match at all means there is nothing to grant, which is not a failure.
            if (code == ERROR_FILE_NOT_FOUND)
                return true;
            std::fprintf(stderr, "%s: %s\r\n", folder.c_str(), error_text(code).c_str());
            ++failed;
            return keep_going;
        }
        // A stop is noted here and leaves the loop by break, so that the search handle is still
        // closed.
        bool go_on = true;
        do {
            const std::wstring name = found.cFileName;
            // Following these two would lead back to this folder and its parent without end.
            if (name == L"." || name == L"..")
                continue;
            const std::string entry = host::winpath::join(folder, host::win32::narrow(name));
            // The entry is granted before it is entered, so rights gained here already count when
            // its contents are listed.
            if (!one(entry)) {
                go_on = false;
                break;
            }
            // Junctions and symbolic links carry this bit. Entering them could take the grants
            // outside the tree or round in a circle.
            const bool is_link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link && !below(entry)) {
                go_on = false;
                break;
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return go_on;
    }
};

}  // namespace

// Checks run before changes: arguments, then every account, then the target. Only after that does
// the walk touch an access list.
int main() {
    const auto parsed = args::parse(standins::win32::arguments());
    if (const auto* invalid = std::get_if<args::InvalidParameter>(&parsed)) {
        std::fprintf(stderr, "Invalid parameter \"%s\"\r\n", invalid->arg.c_str());
        return args::kInvalidParameter;
    }
    const auto& request = std::get<args::Request>(parsed);
    std::vector<Grant> grants;
    for (const auto& spec : request.grants) {
        // All accounts are looked up before the first grant, so one unknown name leaves every
        // object untouched.
        auto sid = lookup(spec.account);
        if (!sid) {
            std::fprintf(stderr, "%s: No mapping between account names and security IDs was done.\r\n",
                         spec.account.c_str());
            std::printf("Successfully processed 0 files; Failed processing 1 files\r\n");
            return kFailed;
        }
        // The address stays valid because spec is a reference into parsed, which lives to the end
        // of main.
        grants.push_back({std::move(*sid), &spec});
    }
    const DWORD attributes = ::GetFileAttributesW(host::win32::path_arg(request.target, true).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "%s: The system cannot find the file specified.\r\n", request.target.c_str());
        std::printf("Successfully processed 0 files; Failed processing 1 files\r\n");
        return 2;
    }
    Walk walk{grants, request.quiet, request.keep_going};
    // The target goes first and its contents follow only for a real folder with recursion asked
    // for. With keep_going, a failure on the target does not stop the walk below it.
    if (walk.one(request.target) && request.recursive && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        walk.below(request.target);
    // A folder with three files, one of them refused, under keep_going gives 3 processed, 1 failed
    // and exit code 1.
    std::printf("Successfully processed %zu files; Failed processing %zu files\r\n", walk.done, walk.failed);
    return walk.failed == 0 ? 0 : kFailed;
}

// The host layer's stand-in for the Windows icacls program: the subset that
// grants an account full control (F) or modify rights (M) on a file or folder,
// optionally with everything below it (/T). A local Linux account gets the
// right by becoming the owner, with the owner's read and write (and, for
// folders, search) bits set; POSIX ACLs are not used because the emulated
// prefix may live on a file system without them. Paths are Windows paths,
// read with the host layer's mapping.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/env.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"

namespace {

namespace nfs = std::filesystem;

// The exit status for a malformed command line, the same number as ERROR_INVALID_PARAMETER.
constexpr int kInvalidParameter = 87;
constexpr int kFailed = 1;

struct Grant {
    std::string account;
    uid_t uid;
};

// Returns the exit status as well as printing, so that main can report and leave in one statement.
int invalid_parameter(const std::string& arg) {
    std::fprintf(stderr, "Invalid parameter \"%s\"\n", arg.c_str());
    return kInvalidParameter;
}

std::optional<uid_t> local_uid(const std::string& name) {
    // The strings in pw point into this buffer, so only the numeric id, which is copied, may leave
    // the function.
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    // An unknown name is not an error for getpwnam_r: it returns 0 and leaves result null, so both
    // are tested.
    if (getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &result) != 0 || !result)
        return std::nullopt;
    return result->pw_uid;
}

bool is_local_domain(const std::string& domain) {
    const std::string lower = host::text::to_lower(domain);
    if (lower == ".")
        return true;
    if (auto own = host::env::get("USERDOMAIN"); own && host::text::to_lower(*own) == lower)
        return true;
    // The array starts zeroed and its last byte is withheld from the call, so the name is
    // terminated even when it is cut short.
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 && host::text::to_lower(name) == lower;
}

// "DOMAIN\name:(OI)(CI)F" -> the account; nothing when the account is not a
// local one.
std::optional<Grant> parse_grant(const std::string& spec, bool& valid) {
    // Tells apart the two ways to return nothing: false means the text is malformed, true means it
    // is well formed but names no local account. main gives them different messages and exit
    // statuses.
    valid = false;
    const auto colon = spec.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    std::string rights = spec.substr(colon + 1);
    for (const std::string_view flag : {"(OI)", "(CI)", "(IO)", "(NP)", "(I)"}) {
        // Inheritance flags are removed wherever they stand, so "(OI)(CI)F" leaves "F". What
        // remains must match a right exactly, in upper case.
        for (auto at = rights.find(flag); at != std::string::npos; at = rights.find(flag))
            rights.erase(at, flag.size());
    }
    if (rights != "F" && rights != "M" && rights != "(F)" && rights != "(M)")
        return std::nullopt;
    valid = true;
    const std::string account = spec.substr(0, colon);
    std::string name = account;
    // "HOST\svc:F" is split into the domain "HOST" and the name "svc". Without a backslash the
    // whole account is looked up as a local name.
    if (const auto slash = account.find('\\'); slash != std::string::npos) {
        if (!is_local_domain(account.substr(0, slash)))
            return std::nullopt;
        name = account.substr(slash + 1);
    }
    auto uid = name.empty() ? std::nullopt : local_uid(name);
    if (!uid)
        return std::nullopt;
    return Grant{account, *uid};
}

// Makes one file or folder the account's; false (with the reason on standard
// error) when that fails.
bool apply(const nfs::path& native, const std::string& shown, uid_t uid) {
    struct stat st {};
    // The mode is read first because a change of owner can clear the set-id bits; chmod then
    // writes the saved mode back with the owner's bits added, so a folder with 0550 ends with
    // 0750. The group id -1 leaves the group alone. A link changes owner itself, but chmod is
    // skipped for it because that call would follow it to its target.
    if (::lstat(native.c_str(), &st) != 0 || ::lchown(native.c_str(), uid, static_cast<gid_t>(-1)) != 0 ||
        (!S_ISLNK(st.st_mode) && ::chmod(native.c_str(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR |
                                                             (S_ISDIR(st.st_mode) ? S_IXUSR : 0)) != 0)) {
        // Saved at once, since the calls that build and print the message may change errno.
        const int code = errno;
        std::fprintf(stderr, "%s: %s\n", shown.c_str(), host::os_error_text(code).c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return invalid_parameter("");
    const std::string target = argv[1];
    std::vector<std::string> specs;
    bool recursive = false, quiet = false, keep_going = false, granting = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string lower = host::text::to_lower(arg);
        if (lower == "/grant" || lower == "/grant:r") {
            // One switch may be followed by several grants; the next switch ends the list, and a
            // bare argument after that is rejected.
            granting = true;
        } else if (lower == "/t") {
            recursive = true, granting = false;
        } else if (lower == "/q") {
            quiet = true, granting = false;
        } else if (lower == "/c") {
            keep_going = true, granting = false;
        } else if (granting && !arg.empty() && arg[0] != '/') {
            specs.push_back(arg);
        } else {
            return invalid_parameter(arg);
        }
    }
    if (specs.empty())
        return invalid_parameter(target);

    std::vector<Grant> grants;
    // Every grant is resolved before the first file is touched, so a bad one leaves the whole tree
    // unchanged.
    for (const auto& spec : specs) {
        bool valid = false;
        auto grant = parse_grant(spec, valid);
        if (!valid)
            return invalid_parameter(spec);
        if (!grant) {
            std::fprintf(stderr, "%s: No mapping between account names and security IDs was done.\n",
                         spec.substr(0, spec.find(':')).c_str());
            std::printf("Successfully processed 0 files; Failed processing 1 files\n");
            return kFailed;
        }
        grants.push_back(*grant);
    }

    nfs::path root;
    try {
        root = host::to_native(target);
    } catch (const host::OsError& e) {
        std::fprintf(stderr, "%s: %s\n", target.c_str(), e.what());
        std::printf("Successfully processed 0 files; Failed processing 1 files\n");
        return kFailed;
    }
    std::error_code ec;
    // Looks at the link itself, so a link whose target is missing still counts as found.
    if (!nfs::exists(nfs::symlink_status(root, ec))) {
        std::fprintf(stderr, "%s: The system cannot find the file specified.\n", target.c_str());
        std::printf("Successfully processed 0 files; Failed processing 1 files\n");
        return 2;
    }

    std::size_t done = 0, failed = 0;
    // The result says whether to go on, not whether the entry succeeded: with /c it stays true
    // after a failure. An entry counts once however many grants there are, and its first failed
    // grant skips the others.
    const auto one = [&](const nfs::path& native, const std::string& shown) {
        bool ok = true;
        for (const auto& grant : grants) ok = ok && apply(native, shown, grant.uid);
        ok ? ++done : ++failed;
        if (ok && !quiet)
            std::printf("processed file: %s\n", shown.c_str());
        return ok || keep_going;
    };
    bool go_on = one(root, target);
    // A target that is itself a link to a folder is not walked. The iterator does not enter linked
    // folders by default either.
    if (go_on && recursive && nfs::is_directory(nfs::symlink_status(root, ec))) {
        for (auto it = nfs::recursive_directory_iterator(root, ec);
             go_on && !ec && it != nfs::recursive_directory_iterator(); it.increment(ec)) {
            std::string shown = target;
            // Rebuilds the Windows spelling for the messages: below "C:\data" the native "sub/x"
            // is shown as "C:\data\sub\x".
            for (const auto& part : it->path().lexically_relative(root))
                shown = host::winpath::join(shown, part.string());
            go_on = one(it->path(), shown);
        }
        // An error of the walk itself ends the loop, with or without /c, and counts as one more
        // failure, so the exit status is not 0.
        if (ec) {
            std::fprintf(stderr, "%s: %s\n", target.c_str(), host::os_error_text(ec.value()).c_str());
            ++failed;
        }
    }
    std::printf("Successfully processed %zu files; Failed processing %zu files\n", done, failed);
    return failed == 0 ? 0 : kFailed;
}

// The host layer's stand-in for the Windows icacls program: the subset that
// grants an account full control (F) or modify rights (M) on a file or folder,
// optionally with everything below it (/T). A local Linux account gets the
// right by becoming the owner, with the owner's read and write (and, for
// folders, search) bits set; POSIX ACLs are not used because the emulated
// prefix may live on a file system without them. Paths are Windows paths,
// read with the host layer's mapping.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/env.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/unique_fd.hpp"
#include "host/winpath.hpp"
#include "standins/icacls_args.hpp"

namespace {

namespace nfs = std::filesystem;

constexpr int kFailed = 1;

struct Grant {
    std::string account;
    uid_t uid;
};

int invalid_parameter(const std::string& arg) {
    std::fprintf(stderr, "Invalid parameter \"%s\"\n", arg.c_str());
    return standins::icacls::kInvalidParameter;
}

std::optional<uid_t> local_uid(const std::string& name) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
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
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 && host::text::to_lower(name) == lower;
}

// The local account a grant names; nothing when it is not a local one.
std::optional<Grant> resolve(const standins::icacls::Grant& grant) {
    const std::string& account = grant.account;
    std::string name = account;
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

// Makes the file or folder open at `fd` (an O_PATH descriptor that never
// followed a link) the account's; false (with the reason on standard error)
// when that fails. A link itself is re-owned, never what it points to.
bool apply(int fd, const struct stat& st, const std::string& shown, uid_t uid) {
    bool ok = ::fchownat(fd, "", uid, static_cast<gid_t>(-1), AT_EMPTY_PATH) == 0;
    if (ok && !S_ISLNK(st.st_mode)) {
        // The descriptor's own file, through its /proc entry: no name is
        // looked up again, so nothing swapped in meanwhile is touched.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ok = ::chmod(self.c_str(),
                     (st.st_mode & 07777) | S_IRUSR | S_IWUSR | (S_ISDIR(st.st_mode) ? S_IXUSR : 0)) == 0;
    }
    if (!ok) {
        const int code = errno;
        std::fprintf(stderr, "%s: %s\n", shown.c_str(), host::os_error_text(code).c_str());
    }
    return ok;
}

using Fd = host::linux_host::UniqueFd;

Fd open_path(int at, const char* name) {
    return Fd(::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

struct Walk {
    const std::vector<Grant>& grants;
    bool quiet;
    bool keep_going;
    std::size_t done = 0, failed = 0;

    // Grants one entry; false when the walk must stop.
    bool one(int fd, const struct stat& st, const std::string& shown) {
        // A second name of a file elsewhere: re-owning it here would hand
        // over the other name's file too.
        if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && st.st_nlink > 1) {
            std::fprintf(stderr, "%s: skipped, the file has more than one hard link\n", shown.c_str());
            return true;
        }
        bool ok = true;
        for (const auto& grant : grants) ok = ok && apply(fd, st, shown, grant.uid);
        ok ? ++done : ++failed;
        if (ok && !quiet)
            std::printf("processed file: %s\n", shown.c_str());
        return ok || keep_going;
    }

    // Everything below the folder open at `dir`, through directory handles:
    // each entry is opened without following links, and a folder is entered
    // only as the folder that was checked, so a folder swapped for a link
    // during the walk leads nowhere.
    bool below(int dir, const std::string& shown) {
        const auto names = host::linux_host::names_in(dir);
        if (!names) {
            std::fprintf(stderr, "%s: %s\n", shown.c_str(), host::os_error_text(errno).c_str());
            ++failed;
            return keep_going;
        }
        for (const auto& name : *names) {
            const std::string entry_shown = host::winpath::join(shown, name);
            Fd fd = open_path(dir, name.c_str());
            struct stat st {};
            if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
                if (errno == ENOENT)
                    continue;  // gone meanwhile
                std::fprintf(stderr, "%s: %s\n", entry_shown.c_str(), host::os_error_text(errno).c_str());
                ++failed;
                if (!keep_going)
                    return false;
                continue;
            }
            if (!one(fd.get(), st, entry_shown))
                return false;
            if (!S_ISDIR(st.st_mode))
                continue;
            Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat again {};
            if (sub.get() < 0 || ::fstat(sub.get(), &again) != 0 || again.st_dev != st.st_dev ||
                again.st_ino != st.st_ino) {
                continue;  // replaced since it was granted: not entered
            }
            if (!below(sub.get(), entry_shown))
                return false;
        }
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = standins::icacls::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* invalid = std::get_if<standins::icacls::InvalidParameter>(&parsed))
        return invalid_parameter(invalid->arg);
    const auto& request = std::get<standins::icacls::Request>(parsed);
    const std::string& target = request.target;
    const bool recursive = request.recursive, quiet = request.quiet, keep_going = request.keep_going;

    std::vector<Grant> grants;
    for (const auto& spec : request.grants) {
        auto grant = resolve(spec);
        if (!grant) {
            std::fprintf(stderr, "%s: No mapping between account names and security IDs was done.\n",
                         spec.account.c_str());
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
    // The target itself is taken as it is: a link there is re-owned, not
    // followed.
    Fd top = open_path(AT_FDCWD, root.c_str());
    struct stat st {};
    if (top.get() < 0 || ::fstat(top.get(), &st) != 0) {
        std::fprintf(stderr, "%s: The system cannot find the file specified.\n", target.c_str());
        std::printf("Successfully processed 0 files; Failed processing 1 files\n");
        return 2;
    }

    Walk walk{grants, quiet, keep_going};
    if (walk.one(top.get(), st, target) && recursive && S_ISDIR(st.st_mode)) {
        Fd dir(::openat(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat again {};
        if (dir.get() >= 0 && ::fstat(dir.get(), &again) == 0 && again.st_dev == st.st_dev &&
            again.st_ino == st.st_ino) {
            walk.below(dir.get(), target);
        }
    }
    const std::size_t done = walk.done, failed = walk.failed;
    std::printf("Successfully processed %zu files; Failed processing %zu files\n", done, failed);
    return failed == 0 ? 0 : kFailed;
}

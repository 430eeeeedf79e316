/*
 * Steps from an open folder to a child by name without following a link there. name_in settles
 * which spelling on disk is meant, open_child_dir makes the folder if asked and opens it under
 * that spelling, and a failed open is looked at again to tell a link from other errors.
 */
#include "child_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "host/os_error.hpp"
#include "host/text.hpp"

namespace host::linux_host {
namespace {

UniqueFd open_dir_at(int at, const std::string& name) {
    int fd;
    do {
        fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

}  // namespace

std::optional<std::string> name_in(int dir, std::string_view name) {
    std::string exact(name);
    struct stat st {};
    if (::fstatat(dir, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return exact;
    if (errno != ENOENT)
        return std::nullopt;
    const auto names = names_in(dir);
    if (!names)
        return std::nullopt;
    // With "DATA" and "Data" on disk, "data" finds "DATA", as capitals sort before small letters.
    const std::string wanted = text::to_lower(name);
    std::optional<std::string> best;
    for (const auto& candidate : *names) {
        // The smallest match, so that the choice does not depend on the
        // folder's order when several names differ only in case.
        if (text::to_lower(candidate) == wanted && (!best || candidate < *best))
            best = candidate;
    }
    return best;
}

ChildDir open_child_dir(int dir, std::string_view name, bool create, unsigned mode) {
    ChildDir out;
    // An empty or dotted name, or one with a slash, could lead to `dir` itself, above it or
    // several levels down.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        throw OsError(EINVAL);
    std::optional<std::string> found = name_in(dir, name);
    if (!found) {
        if (!create) {
            out.missing = true;
            return out;
        }
        found = std::string(name);
        // EEXIST is let through, as something may have taken the name since the lookup: `created`
        // stays false and the open below decides what stands there.
        if (::mkdirat(dir, found->c_str(), static_cast<mode_t>(mode)) == 0)
            out.created = true;
        else if (errno != EEXIST)
            throw OsError(errno);
    }
    out.fd = open_dir_at(dir, *found);
    if (out.fd.get() >= 0)
        return out;
    // Kept because the fstatat below may overwrite errno.
    const int code = errno;
    struct stat st {};
    if (::fstatat(dir, found->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        out.link = true;
        return out;
    }
    throw OsError(code == ELOOP ? ENOTDIR : code);
}

}  // namespace host::linux_host

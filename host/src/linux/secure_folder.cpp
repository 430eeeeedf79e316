#include "host/secure_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "child_dir.hpp"
#include "host/env.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/unique_fd.hpp"
#include "host/winpath.hpp"
#include "secure_folder_walk.hpp"

namespace host::secure_folder {
namespace {

namespace nfs = std::filesystem;
using Fd = linux_host::UniqueFd;
using winpath::PrefixKind;

struct Identity {
    dev_t dev;
    ino_t ino;
    friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw OsError(errno);
    return {st.st_dev, st.st_ino};
}

Fd open_dir(int at, const char* name, int extra = 0) {
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
    } while (fd < 0 && errno == EINTR);
    return Fd(fd);
}

// The folder and every folder above it up to the root, by identity: walked
// through "..", so no name or link can stand in for a real parent.
std::vector<Identity> chain_of(int fd) {
    std::vector<Identity> chain{identity_of(fd)};
    Fd current = open_dir(fd, ".");
    for (int guard = 0; current.get() >= 0 && guard < 4096; ++guard) {
        Fd parent = open_dir(current.get(), "..");
        if (parent.get() < 0)
            throw OsError(errno);
        const Identity id = identity_of(parent.get());
        if (id == chain.back())
            break;  // the root is its own parent
        chain.push_back(id);
        current = std::move(parent);
    }
    return chain;
}

using Known = detail::Known<Identity>;
using detail::clash_of;
using detail::refused;

// The protected folders that exist, with their real locations.
std::vector<Known> known_protected(std::optional<std::string_view> account_user) {
    std::vector<Known> out;
    for (auto& folder : protected_folders()) {
        try {
            Fd fd = open_dir(AT_FDCWD, to_native(folder.path).c_str());
            if (fd.get() < 0)
                continue;
            Known k{std::move(folder), chain_of(fd.get()), std::nullopt};
            if (k.folder.reach == Reach::Members && account_user && !account_user->empty() &&
                account_user->find('/') == std::string_view::npos) {
                if (Fd own = open_dir(fd.get(), std::string(*account_user).c_str(), O_NOFOLLOW);
                    own.get() >= 0)
                    k.own_member = identity_of(own.get());
            }
            out.push_back(std::move(k));
        } catch (const OsError&) {
            // A folder that cannot be named or reached protects nothing here.
        }
    }
    return out;
}

// The drive or share root of an absolute path, in Windows form.
std::string root_of(std::string_view path) {
    const auto prefix = winpath::prefix(path);
    if (!prefix)
        throw OsError(EINVAL);
    return std::string(prefix->text) + "\\";
}

// `p` below `base`, name by name; nothing when it is not below.
std::optional<std::vector<std::string>> names_below(const nfs::path& p, const nfs::path& base) {
    const nfs::path a = p.lexically_normal(), b = base.lexically_normal();
    auto pi = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
        if (bi->empty())
            continue;
        while (pi != a.end() && pi->empty()) ++pi;
        if (pi == a.end() || *pi != *bi)
            return std::nullopt;
    }
    std::vector<std::string> out;
    for (; pi != a.end(); ++pi) {
        if (!pi->empty() && *pi != ".")
            out.push_back(pi->string());
    }
    return out;
}

}  // namespace

std::vector<Protected> protected_folders() {
    std::vector<Protected> out = detail::windows_protected_folders();
    const auto add = [&](std::string path, std::string label, Reach reach) {
        if (!path.empty())
            out.push_back({std::move(path), std::move(label), reach, false});
    };

    // This host's own system: its folders, whose inside belongs to the
    // system, the home folders, and the emulated machine with its drives.
    for (const char* folder : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32",
                               "/proc", "/run", "/sbin", "/sys", "/usr"}) {
        add(from_native(folder), "the system folder " + from_native(folder), Reach::Inside);
    }
    for (const char* folder : {"/", "/opt", "/root", "/var"})
        add(from_native(folder), "the system folder " + from_native(folder), Reach::Itself);
    add(from_native("/home"), "the system folder " + from_native("/home"), Reach::Members);
    const nfs::path root = host_root();
    add(from_native(root), "the host prefix", Reach::Itself);
    add("C:\\", "a drive", Reach::Itself);
    std::error_code ec;
    for (const auto& entry : nfs::directory_iterator(root / "dosdevices", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 2 && name[1] == ':')
            add(name + "\\", "a drive", Reach::Itself);
    }
    return out;
}

void Folder::close_native(std::intptr_t handle) noexcept {
    ::close(static_cast<int>(handle));
}

std::optional<Account> find_account(std::string_view name) {
    std::string user(name);
    if (const auto slash = name.find('\\'); slash != std::string_view::npos) {
        const std::string domain = text::to_lower(name.substr(0, slash));
        char host_name[256] = {};
        const bool local =
            domain == "." || domain == text::to_lower(env::get("USERDOMAIN").value_or("")) ||
            domain == text::to_lower(env::computer_name()) ||
            (::gethostname(host_name, sizeof host_name - 1) == 0 && text::to_lower(host_name) == domain);
        if (!local)
            return std::nullopt;
        user = std::string(name.substr(slash + 1));
    }
    if (user.empty() || user.find('\0') != std::string::npos)
        return std::nullopt;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &result) != 0 || !result)
        return std::nullopt;
    return Account{std::string(name), user, result->pw_uid};
}

std::vector<Entry> entries(const Folder& folder) {
    const int dir = static_cast<int>(folder.native());
    const auto names = linux_host::names_in(dir);
    if (!names)
        throw OsError(errno);
    std::vector<Entry> out;
    for (const auto& name : *names) {
        struct stat st {};
        const bool file = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        out.push_back({name, file});
    }
    return out;
}

Account this_account() {
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    std::string name;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) == 0 && result)
        name = result->pw_name;
    return Account{name, name, uid};
}

Outcome create(std::string_view path, std::optional<std::string_view> account_user,
               const Account* protect_for) {
    const nfs::path base = to_native(root_of(path));
    const nfs::path target = to_native(path);
    const auto names = names_below(target, base);
    if (!names)
        throw OsError(EINVAL);
    const std::vector<Known> known = known_protected(account_user);
    const bool with_account = account_user.has_value();

    // The drive or share root itself is the host's own mapping, which may
    // lie behind a link; below it nothing is followed.
    Fd current = open_dir(AT_FDCWD, base.c_str());
    if (current.get() < 0)
        throw OsError(errno);
    bool checked_before_creating = false;
    bool created = false;
    // What this call made, undone when it does not end with the folder.
    struct Made {
        Fd parent;
        std::string name;
        Identity id;
    };
    std::vector<Made> made;
    bool done = false;
    const auto undo = [&]() noexcept {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            struct stat st {};
            // Only the folder made here, by its identity: an empty one in its
            // place is someone else's.
            if (::fstatat(it->parent.get(), it->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode) && Identity{st.st_dev, st.st_ino} == it->id)
                (void)::unlinkat(it->parent.get(), it->name.c_str(), AT_REMOVEDIR);
        }
    };
    struct Undo {
        const decltype(undo)& run;
        const bool& done;
        ~Undo() {
            if (!done)
                run();
        }
    } undo_on_failure{undo, done};
    for (std::size_t i = 0; i < names->size(); ++i) {
        const std::string& name = (*names)[i];
        // The folder itself gets no write for group and others from its first
        // moment on; what the umask takes away on top stays away.
        const unsigned mode = protect_for && i + 1 == names->size() ? 0755 : 0777;
        auto next = linux_host::open_child_dir(current.get(), name, /*create=*/false);
        if (next.missing) {
            if (!checked_before_creating) {
                if (Match m = clash_of(chain_of(current.get()), known, /*existing=*/true, with_account);
                    m.clash != Clash::None)
                    return refused(std::move(m));
                checked_before_creating = true;
            }
            next = linux_host::open_child_dir(current.get(), name, /*create=*/true, mode);
        }
        if (next.link) {
            Outcome o;
            o.clash = Clash::LinkOnPath;
            return o;
        }
        created = next.created;
        if (created)
            made.push_back({open_dir(current.get(), "."), name, identity_of(next.fd.get())});
        current = std::move(next.fd);
    }
    if (Match m = clash_of(chain_of(current.get()), known, /*existing=*/false, with_account);
        m.clash != Clash::None)
        return refused(std::move(m));
    Outcome o;
    o.folder = Folder(current.release());
    o.created = created;
    done = true;
    return o;
}

namespace {

// Write for group and others: the mode bits that let accounts other than
// the owner change a folder (with an access list, its mask caps the named
// entries the same way).
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

bool trusted_owner(uid_t owner, const std::optional<Account>& account) {
    return owner == 0 || owner == ::geteuid() || (account && owner == static_cast<uid_t>(account->id));
}

struct stat folder_stat(const Folder& folder) {
    const int fd = static_cast<int>(folder.native());
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        throw OsError(fd < 0 ? EBADF : errno);
    if (!S_ISDIR(st.st_mode))
        throw OsError(ENOTDIR);
    return st;
}

}  // namespace

bool owned_by_trusted(const Folder& folder, const std::optional<Account>& account) {
    return trusted_owner(folder_stat(folder).st_uid, account);
}

bool owned_by_trusted(std::string_view path) {
    try {
        const Fd fd = open_dir(AT_FDCWD, to_native(path).c_str(), O_NOFOLLOW);
        struct stat st {};
        return fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && trusted_owner(st.st_uid, std::nullopt);
    } catch (const OsError&) {
        return false;
    }
}

void protect(const Folder& folder, const Account&) {
    const struct stat st = folder_stat(folder);
    if ((st.st_mode & kOthersWrite) == 0)
        return;
    if (::fchmod(static_cast<int>(folder.native()), st.st_mode & 07777 & ~kOthersWrite) != 0)
        throw OsError(errno);
}

namespace {

// Makes the file or folder open at `fd` the account's, with the owner's read
// and write (and, for a folder, search) rights and no write for anyone else:
// through the descriptor, so no name is looked up again.
void own(int fd, const struct stat& st, uid_t uid) {
    if (::fchown(fd, uid, static_cast<gid_t>(-1)) != 0)
        throw OsError(errno);
    const mode_t mode =
        (st.st_mode & 07777 & ~kOthersWrite) | S_IRUSR | S_IWUSR | (S_ISDIR(st.st_mode) ? S_IXUSR : 0);
    if (::fchmod(fd, mode) != 0)
        throw OsError(errno);
}

// Everything below the folder open at `dir`: each entry opened without
// following links; links are left as they are, and so is a file with a second
// name elsewhere, which re-owning here would hand over too.
void own_below(int dir, uid_t uid, int depth) {
    if (depth > 4096)
        throw OsError(ELOOP);
    const auto names = linux_host::names_in(dir);
    if (!names)
        throw OsError(errno);
    for (const auto& name : *names) {
        Fd fd(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            if (errno == ENOENT)
                continue;  // gone meanwhile
            throw OsError(errno);
        }
        if (S_ISDIR(st.st_mode)) {
            Fd sub = open_dir(dir, name.c_str(), O_NOFOLLOW);
            struct stat again {};
            if (sub.get() < 0 || ::fstat(sub.get(), &again) != 0 || again.st_dev != st.st_dev ||
                again.st_ino != st.st_ino)
                continue;  // replaced meanwhile: not entered
            own(sub.get(), again, uid);
            own_below(sub.get(), uid, depth + 1);
        } else if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
            Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat again {};
            if (file.get() < 0 || ::fstat(file.get(), &again) != 0 || again.st_dev != st.st_dev ||
                again.st_ino != st.st_ino || again.st_nlink != 1)
                continue;
            own(file.get(), again, uid);
        }
    }
}

}  // namespace

void grant(const Folder& folder, const Account& account, bool tree) {
    const int fd = static_cast<int>(folder.native());
    const struct stat st = folder_stat(folder);
    const auto uid = static_cast<uid_t>(account.id);
    own(fd, st, uid);
    if (tree)
        own_below(fd, uid, 0);
}

}  // namespace host::secure_folder

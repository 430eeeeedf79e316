#include "host/secure_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "host/known_folders.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "unique_fd.hpp"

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

struct Known {
    Protected folder;
    std::vector<Identity> chain;  // the folder first, then its parents
};

// The protected folders that exist, with their real locations.
std::vector<Known> known_protected() {
    std::vector<Known> out;
    for (auto& folder : protected_folders()) {
        try {
            Fd fd = open_dir(AT_FDCWD, to_native(folder.path).c_str());
            if (fd.get() >= 0)
                out.push_back({std::move(folder), chain_of(fd.get())});
        } catch (const OsError&) {
            // A folder that cannot be named or reached protects nothing here.
        }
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

// How the folder open at `fd` meets the protected folders. With `existing`
// the folder is the deepest existing one of a path still to be created below
// it: what would be created there is checked (inside it, or a member of it).
Outcome clash_of(int fd, const std::vector<Known>& known, bool existing) {
    const std::vector<Identity> chain = chain_of(fd);
    for (const auto& k : known) {
        const Identity& self = k.chain.front();
        if (existing) {
            // Something new below `fd`: refused when `fd` is or lies inside
            // a folder whose inside is protected, or is a Users folder.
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
    // Holding one is named only when the folder is none of them.
    for (const auto& k : known) {
        if (!existing && contains(k.chain, 1, chain.front()))
            return {Clash::Holds, k.folder};
    }
    return {};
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

    // This host's own system: its folders, whose inside belongs to the
    // system, the home folders, and the emulated machine with its drives.
    for (const char* folder : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32",
                               "/proc", "/run", "/sbin", "/sys", "/usr"}) {
        add(from_native(folder), Reach::Inside);
    }
    for (const char* folder : {"/", "/opt", "/root", "/var"}) add(from_native(folder), Reach::Itself);
    add(from_native("/home"), Reach::Members);
    const nfs::path root = host_root();
    add(from_native(root), Reach::Itself);
    add("C:\\", Reach::Itself);
    std::error_code ec;
    for (const auto& entry : nfs::directory_iterator(root / "dosdevices", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 2 && name[1] == ':')
            add(name + "\\", Reach::Itself);
    }
    return out;
}

Outcome create(std::string_view path) {
    const nfs::path base = to_native(root_of(path));
    const nfs::path target = to_native(path);
    const auto names = names_below(target, base);
    if (!names)
        throw OsError(EINVAL);
    const std::vector<Known> known = known_protected();

    // The drive or share root itself is the host's own mapping, which may
    // lie behind a link; below it nothing is followed.
    Fd current = open_dir(AT_FDCWD, base.c_str());
    if (current.get() < 0)
        throw OsError(errno);
    bool checked_before_creating = false;
    for (const auto& name : *names) {
        Fd next = open_dir(current.get(), name.c_str(), O_NOFOLLOW);
        if (next.get() < 0 && errno == ENOENT) {
            if (!checked_before_creating) {
                if (Outcome o = clash_of(current.get(), known, /*existing=*/true); o.clash != Clash::None)
                    return o;
                checked_before_creating = true;
            }
            if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                throw OsError(errno);
            next = open_dir(current.get(), name.c_str(), O_NOFOLLOW);
        }
        if (next.get() < 0) {
            const int code = errno;
            struct stat st {};
            if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return {Clash::LinkOnPath, {}};
            throw OsError(code == ELOOP ? ENOTDIR : code);
        }
        current = std::move(next);
    }
    return clash_of(current.get(), known, /*existing=*/false);
}

}  // namespace host::secure_folder

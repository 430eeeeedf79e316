/*
 * Carries out file and folder work on Windows-style paths with Linux system calls. Functions that
 * take a path turn it into a native one first, and paths found by the system are turned back
 * before they are returned. Failures are thrown as OsError, except in the noexcept queries, which
 * answer with none, false or nothing. File, Dir and FileLock hold an open descriptor, and Dir
 * reaches its children through that descriptor instead of through the path.
 */
#include "host/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "child_dir.hpp"
#include "host/env.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/unique_fd.hpp"
#include "host/winpath.hpp"
#include "resolved_names.hpp"

namespace host::fs {
namespace {

using winpath::ComponentKind;

std::string native(std::string_view path) {
    return to_native(path).string();
}

// Call it straight after the failed system call: anything in between, even a close, may change
// errno.
[[noreturn]] void fail() {
    throw OsError(errno);
}

int open_or_throw(std::string_view path, int flags, mode_t mode = 0666) {
    const std::string p = native(path);
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from programs started later. The mode counts only when
        // O_CREAT makes the file.
        fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail();
    return fd;
}

using Fd = linux_host::UniqueFd;

// Windows runs any file named as a program; Linux only one with an execute
// bit. A file made under a program's name (an installed .exe) is therefore
// created runnable, as everything else stays plain (the umask still applies).
mode_t creation_mode(std::string_view path) {
    const auto dot = path.rfind('.');
    // A separator after the last dot means the dot belongs to a folder: "C:\tools.d\readme" has no
    // extension and gets 0666, while "C:\SETUP.EXE" gets 0777.
    if (dot == std::string_view::npos || path.find_first_of("\\/", dot) != std::string_view::npos)
        return 0666;
    const std::string_view extension = path.substr(dot);
    return text::ascii_iequals(extension, ".exe") || text::ascii_iequals(extension, ".com") ? 0777 : 0666;
}

int create_or_throw(std::string_view path, int flags) {
    return open_or_throw(path, flags, creation_mode(path));
}

void write_all_fd(int fd, std::string_view data) {
    const int error = linux_host::write_all(fd, data);
    // Tested first because it is a marker and not an errno value, so it must not reach OsError as
    // a code.
    if (error == linux_host::kWroteNothing)
        throw OsError(0, "failed to write whole buffer");
    if (error != 0)
        throw OsError(error);
}

std::size_t read_some_fd(int fd, char* buffer, std::size_t size) {
    for (;;) {
        // One successful read may return less than `size`; zero means the end of the file.
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            fail();
    }
}

// Opens for reading, refusing what is not a regular file or folder: a FIFO
// or device would block the reader or never end, and Windows has neither
// under a file's name. O_NONBLOCK keeps the open itself from waiting for a
// FIFO's writer; it changes nothing for regular files.
int open_for_reading(std::string_view path, int extra_flags = 0) {
    const int fd = open_or_throw(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | extra_flags);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The descriptor is still a bare int here, so the error paths close it by hand, and errno
        // is saved before close can change it.
        const int code = errno;
        ::close(fd);
        throw OsError(code);
    }
    // A folder passes this test. Reading from it then fails with EISDIR, and copy_file makes its
    // own check.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw OsError(EINVAL, "not a regular file");
    }
    return fd;
}

bool same_drive(std::string_view a, std::string_view b) {
    return a.size() >= 2 && b.size() >= 2 && text::ascii_lower(a[0]) == text::ascii_lower(b[0]) &&
           a[1] == ':' && b[1] == ':';
}

FileType type_from_mode(mode_t mode) noexcept {
    if (S_ISREG(mode))
        return FileType::File;
    if (S_ISDIR(mode))
        return FileType::Directory;
    if (S_ISLNK(mode))
        return FileType::Symlink;
    return FileType::Other;
}

}  // namespace

FileType type_of(std::string_view path, bool follow_links) noexcept {
    try {
        const std::string p = native(path);
        struct stat st {};
        // Symlink can come out only of the lstat branch, since stat reports what the link leads
        // to.
        const int rc = follow_links ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
        // None stands for any failure, such as a folder that may not be searched, and not just for
        // a missing file.
        if (rc != 0)
            return FileType::None;
        return type_from_mode(st.st_mode);
    } catch (...) {
        return FileType::None;
    }
}

bool same_file(std::string_view a, std::string_view b) noexcept {
    try {
        struct stat sa {
        }, sb{};
        // Device and inode together identify a file. stat follows links, so a link and its target
        // count as the same file.
        return ::stat(native(a).c_str(), &sa) == 0 && ::stat(native(b).c_str(), &sb) == 0 &&
               sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    } catch (...) {
        return false;
    }
}

std::string read_file(std::string_view path) {
    Fd file(open_for_reading(path));
    std::string out;
    // Reads until the end instead of trusting a size, so a file that grows or reports size zero is
    // still read whole.
    char buffer[65536];
    while (const std::size_t n = read_some_fd(file.get(), buffer, sizeof buffer)) out.append(buffer, n);
    return out;
}

std::uint64_t file_size(std::string_view path) {
    struct stat st {};
    if (::stat(to_native(path).c_str(), &st) != 0)
        throw OsError(errno);
    if (S_ISDIR(st.st_mode))
        throw OsError(EISDIR);
    return static_cast<std::uint64_t>(st.st_size);
}

void write_file(std::string_view path, std::string_view data) {
    // O_NOFOLLOW makes a link as the last name an error instead of writing through it. An existing
    // file is emptied at once, so a write that fails later leaves it cut short.
    Fd file(create_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW));
    write_all_fd(file.get(), data);
    // Released so that close can be called here and its error, which may be a late write error,
    // reported.
    const int fd = file.release();
    if (::close(fd) != 0 && errno != EINTR)
        fail();
}

void create_dir(std::string_view path) {
    if (::mkdir(native(path).c_str(), 0777) != 0)
        fail();
}

void create_dirs(std::string_view path) {
    const std::filesystem::path target = to_native(path);
    std::filesystem::path current;
    for (auto it = target.begin(); it != target.end(); ++it) {
        current /= *it;
        // The root needs no mkdir, and a trailing slash yields an empty last part. For "/a/b" the
        // calls are mkdir "/a" and then "/a/b".
        if (it->empty() || *it == "/")
            continue;
        // Making first and looking afterwards means that a folder made by another process in the
        // meantime is no error.
        if (::mkdir(current.c_str(), 0777) == 0)
            continue;
        // Saved before stat can overwrite it: when nothing stands at the path, mkdir's own reason
        // is the one to report.
        const int error = errno;
        struct stat st {};
        if (::stat(current.c_str(), &st) != 0)
            throw OsError(error);
        // stat was used, so a link to a folder on the way is accepted.
        if (S_ISDIR(st.st_mode))
            continue;
        // Something else stands in the way: the target itself, or a folder on the way.
        throw OsError(std::next(it) == target.end() ? EEXIST : ENOTDIR);
    }
}

void remove_file(std::string_view path) {
    if (::unlink(native(path).c_str()) != 0)
        fail();
}

void remove_empty_dir(std::string_view path) {
    if (::rmdir(native(path).c_str()) != 0)
        fail();
}

void rename(std::string_view from, std::string_view to) {
    // An existing target file is replaced in one step. Between file systems this fails with EXDEV;
    // there is no fallback to copying.
    if (::rename(native(from).c_str(), native(to).c_str()) != 0)
        fail();
}

void copy_file(std::string_view from, std::string_view to) {
    Fd source(open_for_reading(from));
    struct stat st {};
    if (::fstat(source.get(), &st) != 0)
        fail();
    if (S_ISDIR(st.st_mode))
        throw OsError(EISDIR);
    // Opened without O_TRUNC on purpose: the target must keep its content until the check below
    // has shown that it is not the source.
    Fd target(open_or_throw(to, O_WRONLY | O_CREAT | O_NOFOLLOW, st.st_mode & 07777));
    // The same file under another name (letter case, a link): emptying the
    // target would lose the source. Windows refuses this with a sharing
    // violation; here it is "busy".
    struct stat target_st {};
    if (::fstat(target.get(), &target_st) != 0)
        fail();
    if (target_st.st_dev == st.st_dev && target_st.st_ino == st.st_ino)
        throw OsError(EBUSY);
    if (::ftruncate(target.get(), 0) != 0)
        fail();
    // An existing target keeps its old mode through O_CREAT; the copy carries
    // the source's (an executable stays executable).
    if (::fchmod(target.get(), st.st_mode & 07777) != 0)
        fail();
    // Access was checked when the target was opened, so these writes work even if the copied mode,
    // such as 0444, allows no writing.
    char buffer[65536];
    while (const std::size_t n = read_some_fd(source.get(), buffer, sizeof buffer))
        write_all_fd(target.get(), {buffer, n});
    const int fd = target.release();
    if (::close(fd) != 0 && errno != EINTR)
        fail();
}

namespace {

// Calls on_entry(entry, name) for every entry of the open listing but "." and
// ".."; a failed read throws.
template <typename F>
void each_entry(DIR* listing, F&& on_entry) {
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0)
                fail();
            return;
        }
        // The view points into the entry, which the next readdir may overwrite, so a callback that
        // keeps the name must copy it.
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            on_entry(*entry, name);
    }
}

// Empties the open folder `dir`; never follows a link.
void remove_contents(int dir) {
    // Names are gathered before anything is deleted, so removals cannot disturb the listing, and
    // the listing is closed before going down a level.
    std::vector<std::pair<std::string, unsigned char>> names;
    {
        // closedir closes the descriptor it was given, so the listing gets a duplicate and the
        // caller's `dir` stays open. Both share one read position, hence the rewind.
        const int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
        if (dup < 0)
            fail();
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(dup), ::closedir);
        if (!listing) {
            ::close(dup);
            fail();
        }
        ::rewinddir(listing.get());
        each_entry(listing.get(), [&](const dirent& entry, std::string_view name) {
            names.emplace_back(std::string(name), entry.d_type);
        });
    }
    for (const auto& [name, d_type] : names) {
        unsigned char kind = d_type;
        mode_t mode = 0;
        // Regular files are looked up too, because the write check below needs their mode; other
        // known types skip the extra call.
        if (kind == DT_UNKNOWN || kind == DT_REG) {
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Another process has already removed it, which is the result wanted.
                if (errno == ENOENT)
                    continue;
                fail();
            }
            mode = st.st_mode;
            // DT_LNK stands here for whatever is neither a folder nor a regular file: it is
            // unlinked without the write check.
            kind = S_ISDIR(mode) ? DT_DIR : S_ISREG(mode) ? DT_REG : DT_LNK;
        }
        if (kind == DT_DIR) {
            // If a link has taken the folder's place since the listing, O_NOFOLLOW makes this fail
            // instead of emptying a folder elsewhere.
            const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                fail();
            Fd sub_fd(sub);
            remove_contents(sub_fd.get());
            sub_fd.reset();
            if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0)
                fail();
            continue;
        }
        // Linux asks for write permission on the folder and not on the file, so the Windows rule
        // that a read-only file cannot be deleted is applied by hand. Entries removed before this
        // throw stay removed.
        if (kind == DT_REG && (mode & S_IWUSR) == 0)
            throw OsError(EACCES);
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
            fail();
    }
}

}  // namespace

void remove_tree(std::string_view path) {
    const std::string p = native(path);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        fail();
    // lstat was used, so a link to a folder lands here: the link goes and its target stays.
    if (!S_ISDIR(st.st_mode)) {
        if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
            throw OsError(EACCES);
        if (::unlink(p.c_str()) != 0)
            fail();
        return;
    }
    {
        Fd dir(open_or_throw(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        remove_contents(dir.get());
    }
    if (::rmdir(p.c_str()) != 0)
        fail();
}

bool is_readonly(std::string_view path) noexcept {
    try {
        struct stat st {};
        // The owner's write bit alone decides: mode 0464 is read-only although the group may
        // write. Links and folders are not read-only by this rule.
        return ::lstat(native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
    } catch (...) {
        return false;
    }
}

void set_readonly(std::string_view path, bool readonly) {
    const std::string p = native(path);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        fail();
    if (!S_ISREG(st.st_mode))
        return;
    // Read-only takes all three write bits away, but clearing it gives back the owner's alone:
    // 0666 becomes 0444 and then 0644.
    const mode_t mode =
        readonly ? (st.st_mode & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH}) : (st.st_mode | S_IWUSR);
    if (::chmod(p.c_str(), mode & 07777) != 0)
        fail();
}

std::optional<std::string> real_path(std::string_view path) noexcept {
    try {
        // With a null buffer realpath allocates the result with malloc, so it is released with
        // free. The path must exist; any failure gives nothing.
        std::unique_ptr<char, void (*)(void*)> resolved(::realpath(native(path).c_str(), nullptr), std::free);
        if (!resolved)
            return std::nullopt;
        return from_native(resolved.get());
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<DirEntry> list_dir(std::string_view path) {
    const std::string p = native(path);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(p.c_str()), ::closedir);
    if (!dir)
        fail();
    std::vector<DirEntry> out;
    each_entry(dir.get(), [&](const dirent& entry, std::string_view name) {
        // A name with a backslash has no Windows path: joined to the folder it
        // would name another file, up to C:\ with dot-dot names.
        if (name.find('\\') != std::string_view::npos)
            return;
        // FIFOs, sockets and devices keep this value.
        FileType type = FileType::Other;
        switch (entry.d_type) {
            case DT_REG:
                type = FileType::File;
                break;
            case DT_DIR:
                type = FileType::Directory;
                break;
            case DT_LNK:
                type = FileType::Symlink;
                break;
            // Some file systems do not fill in the type. An entry that can no longer be looked up
            // is still listed, with type None.
            case DT_UNKNOWN: {
                struct stat st {};
                type = ::fstatat(::dirfd(dir.get()), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                           ? type_from_mode(st.st_mode)
                           : FileType::None;
                break;
            }
            default:
                break;
        }
        out.push_back({std::string(name), type});
    });
    // readdir gives no fixed order; sorting by bytes makes the result repeatable, with "B" before
    // "a".
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

void sync_dir(std::string_view path) {
    Fd dir(open_or_throw(path, O_RDONLY | O_DIRECTORY));
    // Syncing a file does not by itself make its name durable; that takes a sync of the folder
    // after the file is created or renamed.
    if (::fsync(dir.get()) != 0)
        fail();
}

struct File::Handle {
    // An empty handle_ marks a closed or moved-from File; open_fd turns that into EBADF.
    Fd fd;
};

File::File(std::string_view path, Mode mode) {
    int fd = -1;
    switch (mode) {
        case Mode::Read:
            fd = open_for_reading(path);
            break;
        case Mode::ReadNoLink:
            fd = open_for_reading(path, O_NOFOLLOW);
            break;
        case Mode::Write:
            fd = create_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
            break;
        case Mode::CreateNew:
            // O_EXCL fails with EEXIST when anything has the name, even a dangling link, so
            // O_NOFOLLOW is not needed here.
            fd = create_or_throw(path, O_WRONLY | O_CREAT | O_EXCL);
            break;
        case Mode::CreateNewKept:
            // Differs from CreateNew in O_RDWR: what was written can be read back through the same
            // handle.
            fd = create_or_throw(path, O_RDWR | O_CREAT | O_EXCL);
            break;
        case Mode::Append:
            // With O_APPEND the kernel moves to the current end before each write, so data added
            // by others is not overwritten.
            fd = create_or_throw(path, O_WRONLY | O_CREAT | O_APPEND);
            break;
    }
    handle_ = std::make_unique<Handle>(Handle{Fd(fd)});
}

File::File(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The special members are defaulted after Handle is complete, because unique_ptr cannot delete an
// incomplete type.
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

namespace {

// The descriptor of an open file; EBADF once it is closed or moved from.
template <class H>
int open_fd(const H& handle) {
    if (!handle)
        throw OsError(EBADF);
    return handle->fd.get();
}

}  // namespace

void File::write_all(std::string_view data) {
    write_all_fd(open_fd(handle_), data);
}

std::string File::read_some(std::size_t size) {
    const int fd = open_fd(handle_);
    std::string out(size, '\0');
    // A single read, so the result may be shorter than asked; for a nonzero `size` an empty string
    // means the end of the file.
    out.resize(read_some_fd(fd, out.data(), size));
    return out;
}

std::size_t File::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
    const int fd = open_fd(handle_);
    std::size_t done = 0;
    while (done < size) {
        // pread leaves the file position alone, so this does not disturb read_some. Asking for 100
        // bytes at offset 950 of a 1000-byte file reads 50, then 0, and returns 50.
        const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail();
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::uint64_t File::size() const {
    const int fd = open_fd(handle_);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail();
    return static_cast<std::uint64_t>(st.st_size);
}

void File::sync() {
    if (::fsync(open_fd(handle_)) != 0)
        fail();
}

void File::close() {
    if (!handle_)
        return;
    // The handle is emptied before close can fail, so even after a throw the File counts as closed
    // and the descriptor is not closed twice.
    const int fd = handle_->fd.release();
    handle_.reset();
    // After an interrupted close the descriptor is gone on Linux; not an error.
    if (::close(fd) != 0 && errno != EINTR)
        fail();
}

struct Dir::Impl {
    Fd fd;
    // The Windows spelling, kept for path() and for building the children's paths. Operations use
    // `fd`, so they reach the same folder even after it has been renamed.
    std::string path;
};

Dir::Dir(std::string_view path) {
    auto impl = std::make_shared<Impl>();
    // A link is followed here: the starting folder may be one, while the steps below it through
    // child() refuse links.
    impl->fd = Fd(open_or_throw(path, O_RDONLY | O_DIRECTORY));
    impl->path = std::string(path);
    impl_ = std::move(impl);
}

DirChild Dir::child(std::string_view name, bool create) const {
    auto found = linux_host::open_child_dir(impl_->fd.get(), name, create);
    DirChild out;
    out.link = found.link;
    out.created = found.created;
    // When neither a folder nor a link was found, nothing had the name and `create` was false;
    // other cases have thrown.
    if (found.fd.get() >= 0) {
        auto impl = std::make_shared<Impl>();
        impl->fd = std::move(found.fd);
        // Joined with the name as asked for, which may differ in letter case from the one on disk.
        impl->path = winpath::join(impl_->path, name);
        out.dir = Dir(std::move(impl));
    }
    return out;
}

File Dir::create_file(std::string_view name) const {
    // A slash would let the name reach into another folder.
    if (name.empty() || name.find('/') != std::string_view::npos)
        throw OsError(EINVAL);
    const std::string n(name);
    int fd;
    do {
        fd = ::openat(impl_->fd.get(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      creation_mode(name));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail();
    return File(std::make_unique<File::Handle>(File::Handle{Fd(fd)}));
}

void Dir::rename(std::string_view from, std::string_view to) const {
    if (to.find('/') != std::string_view::npos || from.find('/') != std::string_view::npos)
        throw OsError(EINVAL);
    // The name Windows would replace: an existing one in another letter case.
    const std::string target = linux_host::name_in(impl_->fd.get(), to).value_or(std::string(to));
    const std::string source(from);
    if (::renameat(impl_->fd.get(), source.c_str(), impl_->fd.get(), target.c_str()) != 0)
        fail();
}

bool Dir::remove_file(std::string_view name) const noexcept {
    try {
        const std::string n(name);
        // A name that is already gone counts as removed. With flags 0 a folder is not removed, and
        // the answer is false.
        return ::unlinkat(impl_->fd.get(), n.c_str(), 0) == 0 || errno == ENOENT;
    } catch (...) {
        return false;
    }
}

const std::string& Dir::path() const noexcept {
    return impl_->path;
}

// GetFullPathNameW: the path made whole against the current folder (per drive
// for "C:x", the current drive for "\\x"), "." and ".." resolved lexically,
// "/" turned into "\\". A verbatim path is taken as it is.
struct FileLock::Handle {
    // Closing this descriptor gives the lock up; there is no separate unlock.
    Fd fd;
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

std::optional<FileLock> FileLock::try_take(std::string_view path) {
    // Read and write, so that Windows' rule (a lock on a handle that may
    // write) and this one take the same files.
    Fd fd(open_or_throw(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail();
    if (!S_ISREG(st.st_mode))
        throw OsError(EINVAL, "not a regular file");
    // flock belongs to the open file description, not to the process: a
    // second open of the file in this process does not share it.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Someone else holding the lock is an ordinary answer and not an error. The file stays in
        // place, and its content is left untouched.
        if (errno == EWOULDBLOCK)
            return std::nullopt;
        if (errno != EINTR)
            fail();
    }
    return FileLock(std::make_unique<Handle>(Handle{std::move(fd)}));
}

std::string full_path(std::string_view path) {
    const auto prefix = winpath::prefix(path);
    if (prefix && prefix->is_verbatim())
        return std::string(path);
    const auto parts = winpath::components(path);
    const bool rooted = std::any_of(parts.begin(), parts.end(),
                                    [](const auto& c) { return c.kind == ComponentKind::RootDir; });
    std::string whole;
    // With the current folder C:\work, "D:\a" stays as it is, "\a" becomes C:\a, "C:x" becomes
    // C:\work\x, "D:x" becomes D:\x and "x" becomes C:\work\x.
    if (prefix && rooted) {
        whole = path;
    } else if (rooted) {
        const std::string cwd = current_dir();
        const auto cwd_prefix = winpath::prefix(cwd);
        whole = std::string(cwd_prefix ? cwd_prefix->text : std::string_view("C:")) + std::string(path);
    } else if (prefix) {
        const std::string cwd = current_dir();
        const std::string_view rest = path.substr(2);
        whole = same_drive(cwd, path) ? winpath::join(cwd, rest)
                                      : std::string(path.substr(0, 2)) + "\\" + std::string(rest);
    } else {
        whole = winpath::join(current_dir(), path);
    }
    const auto whole_prefix = winpath::prefix(whole);
    std::string out(whole_prefix ? whole_prefix->text : std::string_view{});
    std::replace(out.begin(), out.end(), '/', '\\');
    const std::vector<std::string_view> names = linux_host::resolved_names(whole);
    // Added even when no names follow, so the root of a drive comes out with its separator.
    out += '\\';
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += '\\';
        out += names[i];
    }
    // A separator at the end of the input is kept. Without names the root's own separator is
    // already there.
    if (!names.empty() && !path.empty() && winpath::is_separator(path.back()))
        out += '\\';
    return out;
}

std::string temp_dir() {
    std::string chosen;
    bool derived = false;
    // env::get derives a value for TMP when the environment has none, so the later names matter
    // only when TMP has been unset or is empty.
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
        if (auto value = env::get(name); value && !value->empty()) {
            chosen = *value;
            // A derived folder of the emulated profile exists on a real
            // Windows host; create it here the first time it is needed.
            derived = name != std::string_view("USERPROFILE") && env::is_derived(name);
            break;
        }
    }
    if (chosen.empty())
        chosen = "C:\\windows";
    std::string out = full_path(chosen);
    if (!out.empty() && !winpath::is_separator(out.back()))
        out += '\\';
    // Just a derived folder is created; one that was set explicitly is returned even when it does
    // not exist.
    if (derived && type_of(out) == FileType::None) {
        try {
            create_dirs(out);
        } catch (const OsError&) {
            // Reported by whoever writes into it.
        }
    }
    return out;
}

std::string current_dir() {
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        // ERANGE means the buffer was too small: it grows from 4096 to 8192 and so on. Other
        // errors are final.
        if (errno != ERANGE)
            fail();
        buffer.resize(buffer.size() * 2);
    }
    return from_native(buffer.data());
}

std::string current_exe() {
    // The first answer is kept: once the program's file is deleted the
    // system names it "<path> (deleted)", a file that never existed.
    static std::mutex mutex;
    static std::optional<std::string> remembered;
    std::lock_guard lock(mutex);
    if (remembered)
        return *remembered;
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            fail();
        // readlink cuts a long path without an error and adds no terminating NUL. A completely
        // filled buffer may therefore hold a cut path, and the call is repeated with twice the
        // room.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            remembered = from_native(std::string(buffer.data(), n));
            return *remembered;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string final_path(std::string_view path) {
    // Resolves links like real_path, but throws on failure and returns the verbatim form.
    const std::string p = native(path);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
    if (!real)
        fail();
    const std::string windows = from_native(real.get());
    // A network path loses its two leading backslashes: "\\server\share\f" becomes
    // "\\?\UNC\server\share\f", while "C:\a" becomes "\\?\C:\a".
    if (windows.size() >= 2 && windows[0] == '\\' && windows[1] == '\\')
        return "\\\\?\\UNC\\" + windows.substr(2);
    return "\\\\?\\" + windows;
}

}  // namespace host::fs

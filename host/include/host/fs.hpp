#pragma once
// File operations on Windows paths. Failures throw host::OsError.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::fs {

enum class FileType { None, File, Directory, Symlink, Other };

// The type of what the path names; None when nothing is there. With
// follow_links false a link reports Symlink.
FileType type_of(std::string_view path, bool follow_links = true) noexcept;
inline bool exists(std::string_view path) noexcept {
    return type_of(path) != FileType::None;
}
inline bool is_file(std::string_view path) noexcept {
    return type_of(path) == FileType::File;
}
inline bool is_dir(std::string_view path) noexcept {
    return type_of(path) == FileType::Directory;
}

// True when both paths name one existing file (the same volume and file
// index, whatever names, letter case or links lead to it).
bool same_file(std::string_view a, std::string_view b) noexcept;

// Reads the whole file. What is neither a file nor a folder (a FIFO, a
// device) is refused with "not a regular file" instead of blocking.
std::string read_file(std::string_view path);
// The size in bytes of the file the path names (links followed).
std::uint64_t file_size(std::string_view path);
// Creates or truncates the file and writes `data`. A link in the file's place
// is refused (ELOOP), never written through.
void write_file(std::string_view path, std::string_view data);

void create_dir(std::string_view path);
// Creates the folder and every missing parent; an existing folder is fine.
void create_dirs(std::string_view path);
void remove_file(std::string_view path);
void remove_empty_dir(std::string_view path);
// Replaces `to` if it exists.
void rename(std::string_view from, std::string_view to);
// Replaces `to` if it exists; refuses (EBUSY) when `to` is `from` itself and
// (ELOOP) when `to` is a link.
void copy_file(std::string_view from, std::string_view to);

struct DirEntry {
    std::string name;
    FileType type;  // not following links
};
// The entries sorted by name; a native name holding a backslash, which no Windows
// path can name, is left out.
std::vector<DirEntry> list_dir(std::string_view path);

// Removes what the path names with everything below it. Links (symbolic
// links, junctions) are removed as links, never followed, wherever they stand,
// the path itself included. As on Windows, a file with the read-only
// attribute is not deleted: the removal stops with "access denied" at the
// first one. Throws host::OsError at the first failure; what was removed
// before it stays removed.
void remove_tree(std::string_view path);

// Removes what the path names, if anything: a file or a link (as a link);
// a folder only with `tree`, then with everything below it (as remove_tree),
// else it stays. For clean-up that must not fail the work it follows: false
// when something was there and stays, never an exception.
bool remove_if_present(std::string_view path, bool tree = false) noexcept;

// The read-only file attribute (FILE_ATTRIBUTE_READONLY): on Linux a regular
// file without its owner's write permission. Links are left alone.
bool is_readonly(std::string_view path) noexcept;
void set_readonly(std::string_view path, bool readonly);

// The path with every link resolved (GetFinalPathNameByHandleW), or nothing
// when it does not exist or cannot be resolved.
std::optional<std::string> real_path(std::string_view path) noexcept;

// Forces the folder entry (the names in it) to disk, so that a rename inside
// it survives a power cut.
void sync_dir(std::string_view path);

// An open file. Movable, closed by the destructor.
class File {
  public:
    // Read refuses what read_file refuses; ReadNoLink refuses a link in the
    // file's place too (ELOOP), for a file whose own place is what it vouches
    // for. Write refuses a link in the file's place. CreateNew fails (EEXIST)
    // when anything, a link included, has the name: the way to make a
    // temporary file nobody else holds. CreateNewKept does the same and also
    // reads through the handle; while it is open no other opener may write,
    // rename or delete the file (Windows share mode), so what was written
    // through it is what is read back.
    enum class Mode {
        Read,
        ReadNoLink,
        Write /* create or truncate */,
        Append /* create, shared */,
        CreateNew /* create, exclusive */,
        CreateNewKept /* create, exclusive, read and written by this handle alone */
    };
    File(std::string_view path, Mode mode);
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ~File();

    void write_all(std::string_view data);
    // Reads up to `size` bytes; an empty result means end of file.
    std::string read_some(std::size_t size);
    // Reads up to `size` bytes at `offset` without moving the file position;
    // fewer only at the end of the file. Several threads may read one file
    // at once this way.
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) const;
    // The file's current length in bytes.
    std::uint64_t size() const;
    // Flushes the file's data to the disk (FlushFileBuffers).
    void sync();
    void close();

  private:
    // The platform's owned handle (a descriptor that closes itself here);
    // empty once closed or moved from.
    struct Handle;
    explicit File(std::unique_ptr<Handle> handle);
    friend class Dir;
    std::unique_ptr<Handle> handle_;
};

// An exclusive lock on a file of its own, held through an open handle with
// the system's file lock (flock on Linux, LockFileEx on Windows): it lasts as
// long as the handle, so a process that ends, killed or not, holds nothing,
// and a file a killed holder left behind is taken again at once. Handles are
// not inherited by child processes. Movable; the destructor releases it.
class FileLock {
  public:
    // Opens the file, creating it when missing (a link in its place is
    // refused, never followed), and takes its lock without waiting. Nothing
    // when another handle holds the lock, in this process or another; throws
    // host::OsError when the file cannot be opened or locked.
    static std::optional<FileLock> try_take(std::string_view path);
    FileLock(FileLock&&) noexcept;
    FileLock& operator=(FileLock&&) noexcept;
    ~FileLock();

  private:
    struct Handle;
    explicit FileLock(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

class Dir;
struct DirChild;

// A folder held open for work that must stay below it: every folder under it
// is entered by name without following a link, so nothing is reached through
// a symbolic link, junction or other reparse point, and files are created and
// renamed in the very folder that was entered, whatever happens to names
// above it meanwhile. On Windows each folder is held without sharing
// deletion, and holds the folder it was entered from: no folder of the walk
// can be renamed or removed while it is held. Copies share the open folder;
// several threads may use one at once.
class Dir {
  public:
    // Opens the folder at `path`; links on the way to it are followed: it is
    // the caller's own folder.
    explicit Dir(std::string_view path);

    // The folder `name` (one name, not "." or "..") in this one, opened
    // without following a link and found in any letter case; with `create`,
    // made first when nothing has the name. A link or reparse point there is
    // reported, never entered; a file there throws (ErrorKind::NotAFolder).
    DirChild child(std::string_view name, bool create) const;
    // Creates the file `name` in this folder, exclusively: fails
    // (ErrorKind::AlreadyExists) when anything has the name, a link included.
    // A program's name makes it runnable, as File does.
    File create_file(std::string_view name) const;
    // Gives the file `from` in this folder the name `to` in this folder,
    // replacing a file or link of that name (the link itself, never what it
    // leads to), as rename does.
    void rename(std::string_view from, std::string_view to) const;
    // Removes the file `name` from this folder if it is there; false when it
    // stays. Never throws.
    bool remove_file(std::string_view name) const noexcept;
    // The folder's Windows path as it was reached: the path opened, then the
    // names entered.
    const std::string& path() const noexcept;

  private:
    struct Impl;
    explicit Dir(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

struct DirChild {
    std::optional<Dir> dir;  // the folder entered, unless a link or nothing is there
    bool link = false;       // a link or reparse point has the name
    bool created = false;    // made by this call
};

// GetFullPathNameW: the path made whole against the current folder ("C:x"
// against the current folder when it is on C:, "\\x" against the current
// drive), "." and ".." resolved by name, "/" written as "\\". Verbatim paths
// are returned unchanged.
std::string full_path(std::string_view path);

// The temporary folder with GetTempPath2W / GetTempPathW semantics: TMP, then
// TEMP, then USERPROFILE, then the Windows folder; always ends in "\".
std::string temp_dir();
std::string current_dir();
// The running executable's path, as the first call found it: the program's
// file may be deleted while it runs (its own uninstall), and the path must
// still name the file it was. Programs read it once at start-up.
std::string current_exe();

// GetFinalPathNameByHandleW of the opened file or folder: its real path with
// every link and junction resolved, in the verbatim form Windows reports
// ("\\?\C:\Apps\Tovrane", "\\?\UNC\server\share\x"). Throws
// host::OsError when nothing can be opened there.
std::string final_path(std::string_view path);

}  // namespace host::fs

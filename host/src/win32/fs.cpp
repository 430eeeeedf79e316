#include "host/fs.hpp"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "child_dir.hpp"
#include "host/os_error.hpp"
#include "host/wide.hpp"
#include "host/winpath.hpp"

namespace host::fs {
namespace {

using win32::Handle;
using win32::path_arg;
using win32::throw_last_error;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the file or folder itself (a link is opened as the link with
// `follow_links` false), for reading its attributes only.
Handle open_entry(std::string_view path, bool follow_links, DWORD access = FILE_READ_ATTRIBUTES) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow_links)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return Handle(
        ::CreateFileW(path_arg(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

bool is_link(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

FileType type_from_attributes(DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FileType::None;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return FileType::Symlink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileType::Directory;
    return FileType::File;
}

// A link in the place of a file that is written: refused, never written
// through.
[[noreturn]] void refuse_link() {
    throw OsError(win32::kReparsePointEncountered);
}

// Refuses the file opened (with FILE_FLAG_OPEN_REPARSE_POINT) at `path` when
// a link stands in its place.
void refuse_if_link(HANDLE file, std::string_view path, const std::wstring& wide) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info))
        throw_last_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refuse_link();
    // Where the link itself cannot be opened (Wine), the file reached is
    // compared with the folder's entry of that name.
    const std::string whole = full_path(path);
    const auto folder = winpath::parent(whole);
    const auto name = winpath::file_name(whole);
    if (folder && name) {
        const Handle parent = open_entry(*folder, true);
        if (parent && win32::opened_elsewhere(file, parent.get(), win32::widen(*name), wide))
            refuse_link();
    }
}

// Opens the file for writing without following a link in its place.
Handle open_for_writing(std::string_view path, DWORD access, DWORD disposition, DWORD share) {
    const std::wstring wide = path_arg(path);
    Handle file(::CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        throw_last_error();
    refuse_if_link(file.get(), path, wide);
    return file;
}

Handle open_for_reading(std::string_view path, bool follow_links = true) {
    const std::wstring wide = path_arg(path);
    Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                              nullptr));
    if (!file)
        throw_last_error();
    if (!follow_links)
        refuse_if_link(file.get(), path, wide);
    // A pipe or device is refused instead of a read that never returns.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        throw OsError(ERROR_INVALID_PARAMETER, "not a regular file");
    // A folder opens here (backup semantics) but answers its first read with
    // "Invalid function": refused as Windows refuses opening it as a file.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw OsError(ERROR_ACCESS_DENIED);
    return file;
}

void write_whole(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data.data(), chunk, &written, nullptr))
            throw_last_error();
        if (written == 0)
            throw OsError(0, "failed to write whole buffer");
        data.remove_prefix(written);
    }
}

std::size_t read_into(HANDLE file, char* buffer, std::size_t size, OVERLAPPED* at = nullptr) {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(file, buffer, chunk, &got, at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)
            return 0;
        throw OsError(static_cast<int>(error));
    }
    return got;
}

std::uint64_t handle_size(HANDLE file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size))
        throw_last_error();
    return static_cast<std::uint64_t>(size.QuadPart);
}

// A W call that answers a path into a buffer it sizes (GetFullPathNameW and
// its kind): the call gets the buffer and its size and answers the length.
template <typename Call>
std::wstring sized_call(Call&& call) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw_last_error();
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

void remove_entry(const std::wstring& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!::RemoveDirectoryW(path.c_str()))
            throw_last_error();
    } else if (!::DeleteFileW(path.c_str())) {
        throw_last_error();
    }
}

void remove_contents(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + L"\\*";
    HANDLE search =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND)
            return;
        throw_last_error();
    }
    struct Closer {
        HANDLE h;
        ~Closer() { ::FindClose(h); }
    } closer{search};
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..")
            continue;
        const std::wstring child = folder + L"\\" + std::wstring(name);
        const DWORD attributes = found.dwFileAttributes;
        // A link (symbolic link, junction) goes as a link: nothing behind it
        // is touched.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            remove_contents(child);
        // A read-only file stops the removal, as on Windows.
        remove_entry(child, attributes);
    } while (::FindNextFileW(search, &found));
    if (::GetLastError() != ERROR_NO_MORE_FILES)
        throw_last_error();
}

}  // namespace

struct File::Handle {
    win32::Handle handle;
};

FileType type_of(std::string_view path, bool follow_links) noexcept {
    try {
        const DWORD attributes = ::GetFileAttributesW(path_arg(path).c_str());
        if (!follow_links || !is_link(attributes))
            return type_from_attributes(attributes);
        // Through the link: what it leads to, or nothing when it leads nowhere.
        const win32::Handle target = open_entry(path, true);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!target || !::GetFileInformationByHandle(target.get(), &info))
            return FileType::None;
        return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileType::Directory : FileType::File;
    } catch (...) {
        return FileType::None;
    }
}

bool same_file(std::string_view a, std::string_view b) noexcept {
    try {
        const win32::Handle first = open_entry(a, true), second = open_entry(b, true);
        BY_HANDLE_FILE_INFORMATION x{}, y{};
        if (!first || !second || !::GetFileInformationByHandle(first.get(), &x) ||
            !::GetFileInformationByHandle(second.get(), &y))
            return false;
        return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
               x.nFileIndexLow == y.nFileIndexLow;
    } catch (...) {
        return false;
    }
}

std::string read_file(std::string_view path) {
    const win32::Handle file = open_for_reading(path);
    std::string out;
    out.reserve(static_cast<std::size_t>(handle_size(file.get())));
    char buffer[65536];
    while (const std::size_t n = read_into(file.get(), buffer, sizeof buffer)) out.append(buffer, n);
    return out;
}

std::uint64_t file_size(std::string_view path) {
    const win32::Handle file = open_entry(path, true);
    if (!file)
        throw_last_error();
    return handle_size(file.get());
}

void write_file(std::string_view path, std::string_view data) {
    File file(path, File::Mode::Write);
    file.write_all(data);
    file.close();
}

void create_dir(std::string_view path) {
    if (!::CreateDirectoryW(path_arg(path).c_str(), nullptr))
        throw_last_error();
}

void create_dirs(std::string_view path) {
    // An existing folder, a drive root among them, is fine; so is the empty
    // path, the current folder.
    if (path.empty() || type_of(path) == FileType::Directory)
        return;
    const std::wstring wide = path_arg(path);
    if (::CreateDirectoryW(wide.c_str(), nullptr))
        return;
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        if (type_of(path) == FileType::Directory)
            return;
        throw OsError(ERROR_ALREADY_EXISTS);
    }
    if (error != ERROR_PATH_NOT_FOUND)
        throw OsError(static_cast<int>(error));
    const auto parent = winpath::parent(path);
    if (!parent || *parent == path)
        throw OsError(static_cast<int>(error));
    try {
        create_dirs(*parent);
    } catch (const OsError& e) {
        // A file on the way: the path cannot name a folder. Windows itself
        // says only that the path is not found, and the parent's "already
        // exists" would name the wrong path.
        if (e.code() == ERROR_ALREADY_EXISTS)
            throw OsError(ERROR_DIRECTORY);
        throw;
    }
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
        error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS || type_of(path) != FileType::Directory)
            throw OsError(static_cast<int>(error));
    }
}

void remove_file(std::string_view path) {
    if (!::DeleteFileW(path_arg(path).c_str()))
        throw_last_error();
}

void remove_empty_dir(std::string_view path) {
    if (!::RemoveDirectoryW(path_arg(path).c_str()))
        throw_last_error();
}

namespace {

// An atomic replace of the target; written through before it answers.
// Windows refuses to replace a file that another program has open, even one
// that opened it to share deletion, and a reader holds a settings file only
// for a moment: a file target is tried again for a while before the refusal
// counts. A folder or read-only file in the way stays refused at once.
void move_replacing(const std::wstring& source, const std::wstring& target) {
    DWORD waited_ms = 0;
    for (DWORD pause_ms = 1;; pause_ms = std::min<DWORD>(pause_ms * 2, 50)) {
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return;
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        const bool file_in_use = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
                                 attributes != INVALID_FILE_ATTRIBUTES &&
                                 !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                                 FILE_ATTRIBUTE_REPARSE_POINT));
        if (!file_in_use || waited_ms >= 5000)
            throw OsError(static_cast<int>(error));
        ::Sleep(pause_ms);
        waited_ms += pause_ms;
    }
}

}  // namespace

void rename(std::string_view from, std::string_view to) {
    move_replacing(path_arg(from), path_arg(to));
}

void copy_file(std::string_view from, std::string_view to) {
    const win32::Handle source = open_for_reading(from);
    BY_HANDLE_FILE_INFORMATION source_info{};
    if (!::GetFileInformationByHandle(source.get(), &source_info))
        throw_last_error();
    if (source_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw OsError(ERROR_ACCESS_DENIED);
    const win32::Handle target = open_for_writing(to, GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ);
    BY_HANDLE_FILE_INFORMATION target_info{};
    if (!::GetFileInformationByHandle(target.get(), &target_info))
        throw_last_error();
    // The same file under another name: emptying the target would lose the
    // source. CopyFileW refuses this with a sharing violation.
    if (target_info.dwVolumeSerialNumber == source_info.dwVolumeSerialNumber &&
        target_info.nFileIndexHigh == source_info.nFileIndexHigh &&
        target_info.nFileIndexLow == source_info.nFileIndexLow)
        throw OsError(ERROR_SHARING_VIOLATION);
    if (!::SetEndOfFile(target.get()))
        throw_last_error();
    char buffer[65536];
    while (const std::size_t n = read_into(source.get(), buffer, sizeof buffer))
        write_whole(target.get(), {buffer, n});
}

std::vector<DirEntry> list_dir(std::string_view path) {
    std::vector<DirEntry> out;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = path_arg(path) + L"\\*";
    HANDLE search =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // An empty folder still lists "." and ".."; nothing at all means it is missing.
        throw_last_error();
    }
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..")
            continue;
        out.push_back({win32::narrow(name), type_from_attributes(found.dwFileAttributes)});
    } while (::FindNextFileW(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        throw OsError(static_cast<int>(error));
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

void remove_tree(std::string_view path) {
    // Verbatim, so that names deep in the tree are not held to the short limit.
    const std::wstring wide = path_arg(path, true);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw_last_error();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        remove_contents(wide);
    remove_entry(wide, attributes);
}

bool is_readonly(std::string_view path) noexcept {
    try {
        const DWORD attributes = ::GetFileAttributesW(path_arg(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
               !(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_READONLY);
    } catch (...) {
        return false;
    }
}

void set_readonly(std::string_view path, bool readonly) {
    const std::wstring wide = path_arg(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw_last_error();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return;
    attributes = readonly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY;
    if (!::SetFileAttributesW(wide.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes))
        throw_last_error();
}

std::optional<std::string> real_path(std::string_view path) noexcept {
    try {
        std::string final = final_path(path);
        // Without the verbatim prefix: "\\?\C:\x" is "C:\x", "\\?\UNC\s\x" is "\\s\x".
        if (final.rfind("\\\\?\\UNC\\", 0) == 0)
            return "\\\\" + final.substr(8);
        if (final.rfind("\\\\?\\", 0) == 0)
            return final.substr(4);
        return final;
    } catch (...) {
        return std::nullopt;
    }
}

void sync_dir(std::string_view path) {
    // NTFS commits a rename's folder entry with its journal; a folder handle
    // cannot be flushed. Only the folder's presence is checked.
    if (type_of(path) != FileType::Directory)
        throw OsError(ERROR_DIRECTORY);
}

File::File(std::string_view path, Mode mode) {
    handle_ = std::make_unique<Handle>();
    switch (mode) {
        case Mode::Read:
            handle_->handle = open_for_reading(path);
            break;
        case Mode::ReadNoLink:
            handle_->handle = open_for_reading(path, false);
            break;
        case Mode::Write:
            handle_->handle = open_for_writing(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ);
            if (!::SetEndOfFile(handle_->handle.get()))
                throw_last_error();
            break;
        case Mode::Append:
            // Every write lands at the end, also beside other processes.
            handle_->handle = open_for_writing(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            break;
        case Mode::CreateNew:
            // CREATE_NEW fails on any name that is there, a link included.
            handle_->handle = open_for_writing(path, GENERIC_WRITE, CREATE_NEW, FILE_SHARE_READ);
            break;
        case Mode::CreateNewKept:
            // Others may read, never write, rename or delete it while this
            // handle is open.
            handle_->handle =
                open_for_writing(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_SHARE_READ);
            break;
    }
}

File::File(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

namespace {

// A template, so that the private handle type is named only by deduction.
template <typename H>
HANDLE open_handle(const std::unique_ptr<H>& handle) {
    if (!handle || !handle->handle)
        throw OsError(ERROR_INVALID_HANDLE);
    return handle->handle.get();
}

}  // namespace

void File::write_all(std::string_view data) {
    write_whole(open_handle(handle_), data);
}

std::string File::read_some(std::size_t size) {
    std::string out(size, '\0');
    out.resize(read_into(open_handle(handle_), out.data(), size));
    return out;
}

std::size_t File::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
    // A read at an offset; on a handle opened for synchronous use this also
    // moves the file position, which read_at's callers never rely on.
    HANDLE file = open_handle(handle_);
    std::size_t total = 0;
    while (total < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + total);
        at.OffsetHigh = static_cast<DWORD>((offset + total) >> 32);
        const std::size_t n = read_into(file, buffer + total, size - total, &at);
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

std::uint64_t File::size() const {
    return handle_size(open_handle(handle_));
}

void File::sync() {
    if (!::FlushFileBuffers(open_handle(handle_)))
        throw_last_error();
}

void File::close() {
    if (handle_ && handle_->handle) {
        HANDLE h = handle_->handle.release();
        if (!::CloseHandle(h))
            throw_last_error();
    }
}

struct FileLock::Handle {
    win32::Handle handle;
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

std::optional<FileLock> FileLock::try_take(std::string_view path) {
    // Others may open the file (a virus scanner, an indexer); only the byte
    // range lock decides who holds it.
    win32::Handle file = open_for_writing(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, kShareAll);
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        throw OsError(ERROR_INVALID_PARAMETER, "not a regular file");
    OVERLAPPED at{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION)
            return std::nullopt;
        throw OsError(static_cast<int>(error));
    }
    // Closing the handle, or the end of the process, releases the lock.
    return FileLock(std::make_unique<Handle>(Handle{std::move(file)}));
}

struct Dir::Impl {
    Handle handle;
    std::wstring wide;  // verbatim and whole: names below it are taken as they are
    std::string path;
    // Held so that no folder on the way can be renamed while this one is used.
    std::shared_ptr<const Impl> parent;

    std::wstring below(std::string_view name) const {
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of("\\/") != std::string_view::npos)
            throw OsError(ERROR_INVALID_NAME);
        std::wstring out = wide;
        if (!out.empty() && out.back() != L'\\')
            out += L'\\';
        return out + win32::widen(name);
    }
};

Dir::Dir(std::string_view path) {
    auto impl = std::make_shared<Impl>();
    impl->wide = path_arg(path, true);
    impl->handle = win32::open_dir(impl->wide, true);
    if (!impl->handle)
        throw_last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(impl->handle.get(), &info))
        throw_last_error();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw OsError(ERROR_DIRECTORY);
    impl->path = std::string(path);
    impl_ = std::move(impl);
}

DirChild Dir::child(std::string_view name, bool create) const {
    const std::wstring wide = impl_->below(name);
    auto found = win32::open_child_dir(impl_->handle.get(), wide, win32::widen(name), create);
    DirChild out;
    out.link = found.link;
    out.created = found.created;
    if (found.handle) {
        auto impl = std::make_shared<Impl>();
        impl->handle = std::move(found.handle);
        impl->wide = wide;
        impl->path = winpath::join(impl_->path, name);
        impl->parent = impl_;
        out.dir = Dir(std::move(impl));
    }
    return out;
}

File Dir::create_file(std::string_view name) const {
    // CREATE_NEW fails on any name that is there, a link included: what is
    // opened is the new file itself.
    auto handle = std::make_unique<File::Handle>();
    handle->handle =
        Handle(::CreateFileW(impl_->below(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle->handle)
        throw_last_error();
    return File(std::move(handle));
}

void Dir::rename(std::string_view from, std::string_view to) const {
    move_replacing(impl_->below(from), impl_->below(to));
}

bool Dir::remove_file(std::string_view name) const noexcept {
    try {
        return ::DeleteFileW(impl_->below(name).c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
    } catch (...) {
        return false;
    }
}

const std::string& Dir::path() const noexcept {
    return impl_->path;
}

std::string full_path(std::string_view path) {
    const auto prefix = winpath::prefix(path);
    if (prefix && prefix->is_verbatim())
        return std::string(path);
    const std::wstring wide = path_arg(path);
    return win32::narrow(sized_call(
        [&](wchar_t* out, DWORD size) { return ::GetFullPathNameW(wide.c_str(), size, out, nullptr); }));
}

std::string temp_dir() {
    return win32::narrow(sized_call([](wchar_t* out, DWORD size) { return ::GetTempPathW(size, out); }));
}

std::string current_dir() {
    return win32::narrow(
        sized_call([](wchar_t* out, DWORD size) { return ::GetCurrentDirectoryW(size, out); }));
}

std::string current_exe() {
    // The first answer is kept, as on every platform: the path must name the
    // file the program was started from, whatever happens to it later.
    static std::mutex mutex;
    static std::optional<std::string> remembered;
    std::lock_guard lock(mutex);
    if (remembered)
        return *remembered;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw_last_error();
        if (length < buffer.size()) {
            buffer.resize(length);
            remembered = win32::narrow(buffer);
            return *remembered;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string final_path(std::string_view path) {
    const win32::Handle entry = open_entry(path, true, 0);
    if (!entry)
        throw_last_error();
    return win32::narrow(win32::final_path_of(entry.get()));
}

}  // namespace host::fs

/*
 * Opens folders by path and reports what stands at a child's name: a folder, a link or nothing. A
 * child is opened first and judged afterwards from its handle, so the checks apply to the very
 * object the caller receives. The handle is handed back only once the link and folder checks have
 * passed.
 */
#include "child_dir.hpp"

#include "host/os_error.hpp"

namespace host::win32 {
namespace {

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

Handle open_dir(const std::wstring& path, bool follow, DWORD access) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return Handle(::CreateFileW(path.c_str(),
                                FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE | access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
}

ChildDir open_child_dir(HANDLE folder, const std::wstring& path, std::wstring_view name, bool create,
                        DWORD access, SECURITY_ATTRIBUTES* attributes) {
    ChildDir out;
    out.handle = open_dir(path, false, access);
    if (!out.handle) {
        const DWORD error = ::GetLastError();
        if (!is_missing(error))
            throw OsError(static_cast<int>(error));
        if (!create) {
            out.missing = true;
            return out;
        }
        // Someone else may create the name between the failed open and this call. That is accepted
        // with `created` left false, and the second open takes whatever is there through the same
        // checks.
        if (::CreateDirectoryW(path.c_str(), attributes))
            out.created = true;
        else if (::GetLastError() != ERROR_ALREADY_EXISTS)
            throw_last_error();
        out.handle = open_dir(path, false, access);
        if (!out.handle)
            throw_last_error();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(out.handle.get(), &info))
        throw_last_error();
    // Links are tested before the folder attribute, so a link to a file is reported as a link
    // instead of throwing ERROR_DIRECTORY.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        opened_elsewhere(out.handle.get(), folder, name, path)) {
        out.handle.reset();
        out.link = true;
        return out;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw OsError(ERROR_DIRECTORY);
    return out;
}

}  // namespace host::win32

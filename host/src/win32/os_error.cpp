#include "host/os_error.hpp"

#include <fmt/format.h>
#include <windows.h>

#include "host/wide.hpp"

namespace host {
namespace {

// WSAEACCES and WSAECONNREFUSED, without the socket headers.
constexpr int kSocketAccessDenied = 10013;
constexpr int kConnectionRefused = 10061;

// The system's English texts of the codes the program meets and shows. They
// come from this table, not from FormatMessageW, so that a message is the
// same in every language of Windows and under Wine, whose texts differ.
const char* known_text(int code) {
    switch (code) {
        case ERROR_SUCCESS:
            return "The operation completed successfully.";
        case ERROR_FILE_NOT_FOUND:
            return "The system cannot find the file specified.";
        case ERROR_PATH_NOT_FOUND:
            return "The system cannot find the path specified.";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "The system cannot open the file.";
        case ERROR_ACCESS_DENIED:
            return "Access is denied.";
        case ERROR_INVALID_HANDLE:
            return "The handle is invalid.";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "Not enough memory resources are available to process this command.";
        case ERROR_INVALID_DRIVE:
            return "The system cannot find the drive specified.";
        case ERROR_NOT_SAME_DEVICE:
            return "The system cannot move the file to a different disk drive.";
        case ERROR_WRITE_PROTECT:
            return "The media is write protected.";
        case ERROR_NOT_READY:
            return "The device is not ready.";
        case ERROR_SHARING_VIOLATION:
            return "The process cannot access the file because it is being used by another process.";
        case ERROR_LOCK_VIOLATION:
            return "The process cannot access the file because another process has locked a portion of the "
                   "file.";
        case ERROR_HANDLE_EOF:
            return "Reached the end of the file.";
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return "There is not enough space on the disk.";
        case ERROR_NOT_SUPPORTED:
            return "The request is not supported.";
        case ERROR_BAD_NETPATH:
            return "The network path was not found.";
        case ERROR_FILE_EXISTS:
            return "The file exists.";
        case ERROR_INVALID_PARAMETER:
            return "The parameter is incorrect.";
        case ERROR_BROKEN_PIPE:
            return "The pipe has been ended.";
        case ERROR_INSUFFICIENT_BUFFER:
            return "The data area passed to a system call is too small.";
        case ERROR_INVALID_NAME:
            return "The filename, directory name, or volume label syntax is incorrect.";
        case ERROR_DIR_NOT_EMPTY:
            return "The directory is not empty.";
        case ERROR_BAD_PATHNAME:
            return "The specified path is invalid.";
        case ERROR_ALREADY_EXISTS:
            return "Cannot create a file when that file already exists.";
        case ERROR_FILENAME_EXCED_RANGE:
            return "The filename or extension is too long.";
        case ERROR_BAD_EXE_FORMAT:
            return "%1 is not a valid Win32 application.";
        case ERROR_MORE_DATA:
            return "More data is available.";
        case ERROR_NO_MORE_ITEMS:
            return "No more data is available.";
        case ERROR_DIRECTORY:
            return "The directory name is invalid.";
        case ERROR_BADDB:
            return "The configuration registry database is corrupt.";
        case ERROR_CANTREAD:
            return "The configuration registry key could not be read.";
        case ERROR_CANTWRITE:
            return "The configuration registry key could not be written.";
        case ERROR_KEY_DELETED:
            return "Illegal operation attempted on a registry key that has been marked for deletion.";
        case ERROR_CANCELLED:
            return "The operation was canceled by the user.";
        case ERROR_CANT_ACCESS_FILE:
            return "The file cannot be accessed by the system.";
        case ERROR_CANT_RESOLVE_FILENAME:
            return "The name of the file cannot be resolved by the system.";
        case win32::kReparsePointEncountered:
            return "The object manager encountered a reparse point while retrieving an object.";
        case ERROR_IO_DEVICE:
            return "The request could not be performed because of an I/O device error.";
        case ERROR_TIMEOUT:
            return "This operation returned because the timeout period expired.";
        case kSocketAccessDenied:
            return "An attempt was made to access a socket in a way forbidden by its access permissions.";
        case kConnectionRefused:
            return "No connection could be made because the target machine actively refused it.";
        default:
            return nullptr;
    }
}

// Any other code: the system's English text when it has one.
std::string system_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code),
                                    MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                    reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0)
        length = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0)
        return "Unknown error";
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return win32::narrow(text);
}

}  // namespace

std::string os_error_text(int code) {
    const char* known = known_text(code);
    return fmt::format("{} (os error {})", known ? std::string(known) : system_text(code), code);
}

bool is_permission_denied(int code) noexcept {
    return code == ERROR_ACCESS_DENIED || code == kSocketAccessDenied;
}

ErrorKind error_kind(int code) noexcept {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ErrorKind::NotFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return ErrorKind::AlreadyExists;
        case ERROR_DIRECTORY:
            return ErrorKind::NotAFolder;
        default:
            return is_permission_denied(code) ? ErrorKind::AccessDenied : ErrorKind::Other;
    }
}

int error_code(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::NotFound:
            return ERROR_FILE_NOT_FOUND;
        case ErrorKind::AlreadyExists:
            return ERROR_ALREADY_EXISTS;
        case ErrorKind::NotAFolder:
            return ERROR_DIRECTORY;
        case ErrorKind::AccessDenied:
            return ERROR_ACCESS_DENIED;
        case ErrorKind::Other:
            break;
    }
    return ERROR_IO_DEVICE;
}

OsError::OsError(int code) : std::runtime_error(os_error_text(code)), code_(code) {}

OsError::OsError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}

}  // namespace host

/*
 * Turns Windows error codes into message text and a small set of error kinds, and kinds back into
 * codes. Text comes from the shared table first and from the system only when the table has no
 * entry. OsError carries the code beside its text, so a caller can still classify it after a
 * throw.
 */
#include "host/os_error.hpp"

#include <fmt/format.h>
#include <windows.h>

#include "host/wide.hpp"
#include "windows_error_text.hpp"

namespace host {
namespace {

// WSAEACCES, without the socket headers.
constexpr int kSocketAccessDenied = 10013;

// A code the shared table does not know: the system's English text when it
// has one.
std::string system_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast; LocalFree must release it.
    DWORD length = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code),
                                    MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                    reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // US English messages may not be installed; language 0 lets the system choose one it has.
    if (length == 0)
        length = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0)
        return "Unknown error";
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    // System messages end in a line break, which would split the "(os error N)" suffix from the
    // text.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return win32::narrow(text);
}

}  // namespace

std::string os_error_text(int code) {
    const char* known = windows_error_text(code);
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
            // Both access codes, file and socket, are caught here rather than as cases.
            return is_permission_denied(code) ? ErrorKind::AccessDenied : ErrorKind::Other;
    }
}

// Not an exact inverse of error_kind: ERROR_PATH_NOT_FOUND becomes NotFound, which comes back as
// ERROR_FILE_NOT_FOUND. Kind to code to kind does round-trip, since ERROR_IO_DEVICE maps to Other.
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

/*
 * Turns errno values into message text, coarse error kinds and the OsError exception, and turns
 * kinds back into one representative errno. Several codes share a kind, so the round trip loses
 * detail: EPERM becomes AccessDenied and comes back as EACCES.
 */
#include "host/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace host {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", message, code);
}

bool is_permission_denied(int code) noexcept {
    return code == EACCES || code == EPERM;
}

ErrorKind error_kind(int code) noexcept {
    switch (code) {
        case ENOENT:
            return ErrorKind::NotFound;
        case EEXIST:
            return ErrorKind::AlreadyExists;
        case ENOTDIR:
            return ErrorKind::NotAFolder;
        case EACCES:
        case EPERM:
            return ErrorKind::AccessDenied;
        default:
            return ErrorKind::Other;
    }
}

int error_code(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::NotFound:
            return ENOENT;
        case ErrorKind::AlreadyExists:
            return EEXIST;
        case ErrorKind::NotAFolder:
            return ENOTDIR;
        case ErrorKind::AccessDenied:
            return EACCES;
        case ErrorKind::Other:
            break;
    }
    // Other stands for many codes and holds none of them, so a general I/O error is given back.
    return EIO;
}

OsError::OsError(int code) : std::runtime_error(os_error_text(code)), code_(code) {}

// The text becomes what() as given; no "(os error N)" is added to it.
OsError::OsError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}

}  // namespace host

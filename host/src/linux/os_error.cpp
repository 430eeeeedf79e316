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

int last_os_error() noexcept {
    return errno;
}

OsError::OsError(int code) : std::runtime_error(os_error_text(code)), code_(code) {}

OsError::OsError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}

}  // namespace host

#pragma once
// Operating-system errors as the product shows them: the system's message for
// the code, then " (os error N)".
#include <stdexcept>
#include <string>

namespace host {

// Text of an operating-system error code: "<system message> (os error N)".
std::string os_error_text(int code);

// True for the codes that mean "permission denied": access denied (5) and
// socket access denied (10013) on Windows, EACCES and EPERM on Linux.
bool is_permission_denied(int code) noexcept;

// What a failure means, as far as callers outside the host layer ask: the
// codes themselves differ between systems.
enum class ErrorKind {
    Other,
    NotFound,       // no such file or folder, or a folder on the way missing
    AlreadyExists,  // something has the name already
    NotAFolder,     // a folder was expected: a name on the way, or the target, is none
    AccessDenied,   // as is_permission_denied
};
ErrorKind error_kind(int code) noexcept;
// The system's code for a failure of that kind (Other: a generic I/O error).
int error_code(ErrorKind kind) noexcept;

// Thrown by host operations that fail in the operating system. what() is
// os_error_text(code()).
class OsError : public std::runtime_error {
  public:
    explicit OsError(int code);
    // The system's failure of that kind, with its message.
    explicit OsError(ErrorKind kind) : OsError(error_code(kind)) {}
    // An I/O failure that carries no system code of its own (code 0), such as
    // a write that accepted nothing.
    OsError(int code, const std::string& text);
    int code() const noexcept { return code_; }
    ErrorKind kind() const noexcept { return error_kind(code_); }

  private:
    int code_;
};

}  // namespace host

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

// The calling thread's last operating-system error code.
int last_os_error() noexcept;

// Thrown by host operations that fail in the operating system. what() is
// os_error_text(code()).
class OsError : public std::runtime_error {
  public:
    explicit OsError(int code);
    // An I/O failure that carries no system code of its own (code 0), such as
    // a write that accepted nothing.
    OsError(int code, const std::string& text);
    int code() const noexcept { return code_; }

  private:
    int code_;
};

}  // namespace host

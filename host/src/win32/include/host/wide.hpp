#pragma once
// The Win32 boundary: the program's text is UTF-8, the W functions take and
// give UTF-16. Nothing else in the Windows backend converts text.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace host::win32 {

// ERROR_REPARSE_POINT_ENCOUNTERED, which MinGW's headers lack: a link where
// the program refuses to follow one.
inline constexpr int kReparsePointEncountered = 4395;

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);
// Nothing when the text holds an unpaired surrogate (not valid Unicode).
std::optional<std::string> narrow_strict(std::wstring_view wide);

// A path for a W call. A NUL inside would cut the path short and name
// another file: refused with ERROR_INVALID_NAME. A path too long for the
// calls' old limit (or any, with `always_verbatim`: for a walk whose names
// grow longer) is made whole and verbatim, "\\?\C:\...".
std::wstring path_arg(std::string_view path, bool always_verbatim = false);

// GetFinalPathNameByHandleW: the opened file's real path, every link
// resolved, in verbatim form ("\\?\C:\x"). Throws host::OsError.
std::wstring final_path_of(HANDLE handle);

// True when `opened`, opened by the name `name` in the folder `folder`, is
// not that folder's entry of that name: a link was followed on the way.
// Windows opens a link itself when asked (FILE_FLAG_OPEN_REPARSE_POINT); Wine
// opens what a Linux symbolic link leads to and reports no reparse point, so
// the real paths are compared (letter case ignored, as NTFS does). A short
// (8.3) name also reads as different and is refused with the links. `path`
// is the path `opened` was opened by.
bool opened_elsewhere(HANDLE opened, HANDLE folder, std::wstring_view name, const std::wstring& path);

// Throws host::OsError with the calling thread's last error.
[[noreturn]] void throw_last_error();

// An owned kernel handle, closed by the destructor.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != nullptr; }
    HANDLE release() noexcept {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) noexcept {
        if (h_)
            ::CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_ = nullptr;
};

}  // namespace host::win32

#include <windows.h>

#include "host/wide.hpp"
#include "log_stderr.hpp"

namespace host::log::detail {

// As UTF-16 to a console (whose code page would garble UTF-8), as UTF-8 bytes
// to a file or pipe.
void write_stderr(std::string_view line) {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode)) {
        const std::wstring wide = win32::widen(line);
        DWORD written = 0;
        ::WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    while (!line.empty()) {
        DWORD written = 0;
        if (!::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
            written == 0)
            return;
        line.remove_prefix(written);
    }
}

void prepare_stderr() {}

}  // namespace host::log::detail

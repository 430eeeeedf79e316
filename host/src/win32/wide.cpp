#include "wide.hpp"

#include "host/os_error.hpp"
#include "host/registry.hpp"

namespace host::win32 {
namespace {

std::wstring as_wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

std::u16string_view as_utf16(std::wstring_view text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

}  // namespace

std::wstring widen(std::string_view utf8) {
    return as_wide(registry::to_utf16(utf8));
}

std::string narrow(std::wstring_view wide) {
    return registry::to_utf8_lossy(as_utf16(wide));
}

std::optional<std::string> narrow_strict(std::wstring_view wide) {
    return registry::to_utf8(as_utf16(wide));
}

std::wstring path_arg(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        throw OsError(ERROR_INVALID_NAME);
    return widen(path);
}

std::wstring final_path_of(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            throw_last_error();
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

bool opened_elsewhere(HANDLE opened, HANDLE folder, std::wstring_view name) {
    std::wstring expected = final_path_of(folder);
    if (!expected.empty() && expected.back() != L'\\')
        expected += L'\\';
    expected += name;
    const std::wstring real = final_path_of(opened);
    return ::CompareStringOrdinal(real.data(), static_cast<int>(real.size()), expected.data(),
                                  static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

void throw_last_error() {
    throw OsError(static_cast<int>(::GetLastError()));
}

}  // namespace host::win32

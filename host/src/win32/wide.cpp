#include "host/wide.hpp"

#include <winternl.h>

#include <algorithm>
#include <optional>
#include <vector>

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

// The object's own name (NtQueryObject), in the verbatim DOS form, where the
// system names it as a path on a drive ("\\??\\C:\\x", as Wine does): the
// final path of a handle whose path is longer than Wine's GetFinalPathNameByHandleW
// reads. Nothing for any other form of name (Windows names the volume's
// device there, and answers GetFinalPathNameByHandleW at any length).
std::optional<std::wstring> object_dos_path(HANDLE handle) {
    std::vector<unsigned char> buffer(sizeof(OBJECT_NAME_INFORMATION) + 4096 * sizeof(wchar_t));
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = ::NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                                static_cast<ULONG>(buffer.size()), &needed);
        if (status == static_cast<NTSTATUS>(0x80000005L) /* STATUS_BUFFER_OVERFLOW */ ||
            status == static_cast<NTSTATUS>(0xC0000004L) /* STATUS_INFO_LENGTH_MISMATCH */) {
            buffer.resize(std::max<std::size_t>(needed, buffer.size() * 2));
            continue;
        }
        if (status < 0)
            return std::nullopt;
        const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
        const std::wstring_view name(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
        if (!name.starts_with(L"\\??\\") || name.size() < 6 || name[5] != L':')
            return std::nullopt;
        return L"\\\\?\\" + std::wstring(name.substr(4));
    }
    return std::nullopt;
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

std::wstring path_arg(std::string_view path, bool always_verbatim) {
    if (path.find('\0') != std::string_view::npos)
        throw OsError(ERROR_INVALID_NAME);
    std::wstring wide = widen(path);
    // Below 248 units every call takes the path as it is (CreateDirectoryW
    // has the lowest limit). A longer one is made whole and verbatim, which
    // lifts the limit without the program's manifest: "\\?\C:\...",
    // "\\?\UNC\server\share\...". A verbatim or device path stays as written.
    constexpr std::size_t kShortLimit = 248;
    if ((!always_verbatim && wide.size() < kShortLimit) || wide.rfind(L"\\\\?\\", 0) == 0 ||
        wide.rfind(L"\\\\.\\", 0) == 0)
        return wide;
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return wide;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 2 && full[1] == L':')
        return L"\\\\?\\" + full;
    return wide;
}

std::wstring final_path_of(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            // Wine answers a short buffer with an error instead of the size needed.
            const DWORD error = ::GetLastError();
            if ((error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER) && buffer.size() < 65536) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            // Wine also reads the name into a buffer of MAX_PATH units of its
            // own and answers "more data" for any longer path, whatever the
            // buffer given: the name is then asked of the object itself.
            if (error == ERROR_MORE_DATA)
                if (auto name = object_dos_path(handle))
                    return std::move(*name);
            throw OsError(static_cast<int>(error));
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

bool opened_elsewhere(HANDLE opened, HANDLE folder, std::wstring_view name, const std::wstring& path) {
    std::wstring expected, real;
    try {
        expected = final_path_of(folder);
        real = final_path_of(opened);
    } catch (const OsError& e) {
        // Wine has no real path beyond MAX_PATH (it answers "more data" to any
        // buffer); there the path's own attributes tell a link.
        if (e.code() != ERROR_MORE_DATA)
            throw;
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    if (!expected.empty() && expected.back() != L'\\')
        expected += L'\\';
    expected += name;
    return ::CompareStringOrdinal(real.data(), static_cast<int>(real.size()), expected.data(),
                                  static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

void throw_last_error() {
    throw OsError(static_cast<int>(::GetLastError()));
}

}  // namespace host::win32

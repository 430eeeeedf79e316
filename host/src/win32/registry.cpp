/*
 * Passes registry operations on to the Win32 W functions, converting keys and UTF-16 names on the
 * way. Each operation returns the system's status unchanged instead of throwing, and output
 * arguments are written only on the statuses that make them meaningful. A key obtained from
 * open_key or create_key stays open until it is given to close_key.
 */
#include "host/registry.hpp"

#include <windows.h>

// The real registry of the current user. Handles are the system's HKEYs;
// the predefined kCurrentUser is HKEY_CURRENT_USER.
namespace host::registry {
namespace {

HKEY native(Key key) {
    // kCurrentUser is a marker, not a handle value, so it must be swapped before the cast below.
    if (key == kCurrentUser)
        return HKEY_CURRENT_USER;
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key.value));
}

Key wrap(HKEY key) {
    return Key{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key))};
}

// A NUL-ended copy for the W call.
std::wstring name_arg(std::u16string_view name) {
    // Copies unit by unit, as wchar_t is a 16-bit type on Windows but still distinct from
    // char16_t.
    return std::wstring(name.begin(), name.end());
}

// A sub-key argument: null for the key itself.
const wchar_t* sub_key_arg(const std::wstring& sub_key) {
    return sub_key.empty() ? nullptr : sub_key.c_str();
}

}  // namespace

Status open_key(Key parent, std::u16string_view sub_key, Access access, Key& result) {
    const std::wstring sub = name_arg(sub_key);
    HKEY opened = nullptr;
    // An empty sub_key opens the parent key again.
    const LSTATUS status = ::RegOpenKeyExW(native(parent), sub.c_str(), 0, access, &opened);
    if (status == ERROR_SUCCESS)
        result = wrap(opened);
    return status;
}

Status create_key(Key parent, std::u16string_view sub_key, Access access, Key& result, bool* created) {
    const std::wstring sub = name_arg(sub_key);
    HKEY opened = nullptr;
    DWORD disposition = 0;
    const LSTATUS status = ::RegCreateKeyExW(native(parent), sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             access, nullptr, &opened, &disposition);
    if (status == ERROR_SUCCESS) {
        result = wrap(opened);
        // False means the key already existed and was merely opened.
        if (created)
            *created = disposition == REG_CREATED_NEW_KEY;
    }
    return status;
}

Status enum_key(Key key, std::uint32_t index, char16_t* name, std::uint32_t& name_size) {
    // On entry the size is the buffer's capacity in characters, including the NUL; on success it
    // becomes the name's length without it. "Run" needs a capacity of 4 and reports 3.
    DWORD size = name_size;
    const LSTATUS status = ::RegEnumKeyExW(native(key), index, reinterpret_cast<wchar_t*>(name), &size,
                                           nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS)
        name_size = size;
    return status;
}

Status query_value(Key key, std::u16string_view name, ValueType* type, std::uint8_t* data,
                   std::uint32_t* data_size) {
    const std::wstring value_name = name_arg(name);
    DWORD kind = 0;
    DWORD size = data_size ? *data_size : 0;
    const LSTATUS status = ::RegQueryValueExW(native(key), value_name.c_str(), nullptr, &kind, data,
                                              data_size ? &size : nullptr);
    // ERROR_MORE_DATA also fills the outputs: the size is then the bytes needed, so the caller can
    // enlarge its buffer and ask again.
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        if (type)
            *type = kind;
        if (data_size)
            *data_size = size;
    }
    return status;
}

Status set_value(Key key, std::u16string_view name, ValueType type, const std::uint8_t* data,
                 std::uint32_t size) {
    const std::wstring value_name = name_arg(name);
    // The size is in bytes, and for string types must include the terminating NUL.
    return ::RegSetValueExW(native(key), value_name.c_str(), 0, type, data, size);
}

Status delete_value(Key key, std::u16string_view name) {
    const std::wstring value_name = name_arg(name);
    return ::RegDeleteValueW(native(key), value_name.c_str());
}

Status delete_tree(Key parent, std::u16string_view sub_key) {
    const std::wstring sub = name_arg(sub_key);
    // With an empty sub_key, the parent's subkeys and values are deleted but the parent itself
    // remains.
    return ::RegDeleteTreeW(native(parent), sub_key_arg(sub));
}

Status close_key(Key key) {
    // The predefined key was never opened here, so closing it succeeds without a system call.
    if (key == kCurrentUser)
        return kSuccess;
    return ::RegCloseKey(native(key));
}

}  // namespace host::registry

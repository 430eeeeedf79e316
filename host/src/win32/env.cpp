/*
 * Reads, changes and lists the process environment, taking UTF-8 at the interface and wide strings
 * at the system calls. Reads go through read_value and changes through checked_name, which refuse
 * names that cannot be passed on whole before g_mutex is taken. The mutex orders only the calls
 * made through these functions; computer_name stands apart and needs no lock.
 */
#include "host/env.hpp"

#include <windows.h>

#include <mutex>

#include "host/os_error.hpp"
#include "host/wide.hpp"

// Windows has every variable the program reads, so nothing is derived: a
// variable is what the process environment holds.
namespace host::env {
namespace {

std::mutex g_mutex;

// The caller holds g_mutex. A zero length means either an empty value or no variable, and only the
// last error tells them apart. A value of 100 characters first answers 101, the buffer grows to
// that, and the second call answers 100. The loop also copes with a value that grows between two
// calls.
std::optional<std::wstring> read_locked(const std::wstring& name) {
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // the size needed, with its NUL
    }
}

// The caller holds g_mutex. A null `value` would delete the variable, while an empty string stores
// an empty one.
void write_locked(const std::wstring& name, const wchar_t* value) {
    if (!::SetEnvironmentVariableW(name.c_str(), value))
        win32::throw_last_error();
}

std::wstring checked_name(std::string_view name) {
    // A name with "=" or a NUL cannot be stored.
    if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        throw OsError(ERROR_INVALID_PARAMETER);
    return win32::widen(name);
}

// A NUL would end the name early at the system call, so "A\0B" would read the variable "A"; such
// names count as not set. Unlike checked_name, this answers nullopt instead of throwing.
std::optional<std::wstring> read_value(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::lock_guard lock(g_mutex);
    return read_locked(win32::widen(name));
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
    const auto value = read_value(name);
    if (!value)
        return std::nullopt;
    return win32::narrow(*value);
}

std::optional<std::string> get_text(std::string_view name) {
    const auto value = read_value(name);
    if (!value)
        return std::nullopt;
    return win32::narrow_strict(*value);
}

void set(std::string_view name, std::string_view value) {
    const std::wstring key = checked_name(name);
    // The value is passed as a NUL-terminated string, so "a\0b" would be stored as "a" without an
    // error.
    if (value.find('\0') != std::string_view::npos)
        throw OsError(ERROR_INVALID_PARAMETER);
    const std::wstring text = win32::widen(value);
    std::lock_guard lock(g_mutex);
    write_locked(key, text.c_str());
}

void unset(std::string_view name) {
    const std::wstring key = checked_name(name);
    std::lock_guard lock(g_mutex);
    ::SetEnvironmentVariableW(key.c_str(), nullptr);
}

// With no derived value to return to, resetting a variable removes it.
void reset(std::string_view name) {
    unset(name);
}

bool is_derived(std::string_view) {
    return false;
}

std::vector<std::pair<std::string, std::string>> snapshot() {
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard lock(g_mutex);
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block)
        return out;
    // Entries lie one after another, each ended by a NUL, and an empty entry ends the block.
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // "=C:=C:\dir" entries hold each drive's current folder: not variables.
        const auto eq = text.find(L'=', 1);
        if (text.front() == L'=' || eq == std::wstring_view::npos)
            continue;
        out.emplace_back(win32::narrow(text.substr(0, eq)), win32::narrow(text.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

std::string computer_name() {
    // The NetBIOS name: what USERDOMAIN holds on a machine outside a domain.
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    // Goes in as the buffer's size with room for the NUL and comes back as the name's length
    // without it.
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &length))
        win32::throw_last_error();
    return win32::narrow(std::wstring_view(name, length));
}

}  // namespace host::env

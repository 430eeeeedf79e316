/*
 * Presents the Linux environment as a Windows one. A lookup tries the real environment first, then
 * the set of hidden names, and last derives a value for the well-known Windows variables from the
 * user's name and fixed paths. set, unset and reset change the real environment and the hidden set
 * together under one mutex, so a lookup sees both in step.
 */
#include "host/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "host/emulation.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "profile.hpp"

extern char** environ;

namespace host::linux_host {

std::string linux_user_name() {
    // Worked out once, so a later change of USER does not move the profile in the middle of a run.
    static const std::string name = [] {
        std::vector<char> buffer(16384);
        passwd pw{};
        passwd* result = nullptr;
        // The effective user's entry comes first; a failed lookup, including an entry too large
        // for the buffer, falls through to USER and then to a fixed name.
        if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
            result->pw_name && *result->pw_name) {
            return std::string(result->pw_name);
        }
        if (const char* user = std::getenv("USER"); user && *user)
            return std::string(user);
        return std::string("user");
    }();
    return name;
}

std::string profile() {
    return "C:\\users\\" + linux_user_name();
}

}  // namespace host::linux_host

namespace host::env {
namespace {

std::mutex g_mutex;
// Derived variables the program has removed (upper-case names).
std::set<std::string> g_hidden;

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string upper(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The caller holds g_mutex. The value is copied because a later setenv or unsetenv may invalidate
// the pointer getenv returned.
std::optional<std::string> getenv_locked(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

using linux_host::linux_user_name;
using linux_host::profile;

// Must list the same names that derive() answers, or is_derived() and get() would disagree.
bool derive_known(const std::string& upper_name) {
    static const std::set<std::string> names{
        "TEMP",        "TMP",      "APPDATA",      "LOCALAPPDATA",      "USERPROFILE",
        "SYSTEMROOT",  "WINDIR",   "PROGRAMFILES", "PROGRAMFILES(X86)", "PROGRAMDATA",
        "SYSTEMDRIVE", "USERNAME", "USERDOMAIN"};
    return names.count(upper_name) != 0;
}

// The value of a derived Windows variable, or nothing for other names.
std::optional<std::string> derive(const std::string& upper_name) {
    if (upper_name == "TEMP" || upper_name == "TMP") {
        if (auto tmpdir = get("TMPDIR"); tmpdir && !tmpdir->empty() && tmpdir->front() == '/') {
            return from_native(*tmpdir);
        }
        return profile() + "\\AppData\\Local\\Temp";
    }
    if (upper_name == "APPDATA")
        return profile() + "\\AppData\\Roaming";
    if (upper_name == "LOCALAPPDATA")
        return profile() + "\\AppData\\Local";
    if (upper_name == "USERPROFILE")
        return profile();
    if (upper_name == "SYSTEMROOT" || upper_name == "WINDIR")
        return std::string("C:\\windows");
    if (upper_name == "PROGRAMFILES")
        return std::string("C:\\Program Files");
    if (upper_name == "PROGRAMFILES(X86)")
        return std::string("C:\\Program Files (x86)");
    if (upper_name == "PROGRAMDATA")
        return std::string("C:\\ProgramData");
    if (upper_name == "SYSTEMDRIVE")
        return std::string("C:");
    if (upper_name == "USERNAME")
        return linux_user_name();
    if (upper_name == "USERDOMAIN")
        return std::string(kHostDomain);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
    const std::string key(name);
    const std::string upper_name = upper(name);
    {
        std::lock_guard lock(g_mutex);
        // The real environment is searched in the caller's spelling, while hidden and derived
        // names match in any ASCII letter case.
        if (auto value = getenv_locked(key))
            return value;
        if (g_hidden.count(upper_name))
            return std::nullopt;
    }
    // Derived outside the lock: deriving reads other variables.
    return derive(upper_name);
}

std::optional<std::string> get_text(std::string_view name) {
    auto value = get(name);
    // A value that is not valid UTF-8 is reported like a missing one.
    if (value && !text::is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

bool is_derived(std::string_view name) {
    const std::string upper_name = upper(name);
    if (!derive_known(upper_name))
        return false;
    std::lock_guard lock(g_mutex);
    // Mirrors the order in get(): true exactly when get() would reach derive() and find a value
    // there.
    return !getenv_locked(std::string(name)) && !g_hidden.count(upper_name);
}

void set(std::string_view name, std::string_view value) {
    const std::string key(name), text(value);
    std::lock_guard lock(g_mutex);
    // A name with "=" or a NUL cannot be stored; Windows refuses it too.
    if (key.empty() || key.find('=') != std::string::npos || text.find('\0') != std::string::npos) {
        throw OsError(EINVAL);
    }
    if (::setenv(key.c_str(), text.c_str(), 1) != 0)
        throw OsError(errno);
    // Done after setenv has succeeded, so a failed set leaves a removed variable removed.
    g_hidden.erase(upper(name));
}

void unset(std::string_view name) {
    const std::string key(name);
    std::lock_guard lock(g_mutex);
    ::unsetenv(key.c_str());
    // Without this mark the next get() of a name such as TEMP would bring back the derived value.
    g_hidden.insert(upper(name));
}

void reset(std::string_view name) {
    const std::string key(name);
    std::lock_guard lock(g_mutex);
    ::unsetenv(key.c_str());
    // Unlike unset(), this clears the mark, so a derived variable shows its derived value again.
    g_hidden.erase(upper(name));
}

std::vector<std::pair<std::string, std::string>> snapshot() {
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard lock(g_mutex);
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // The first "=" ends the name: "A=b=c" gives "A" and "b=c". Derived variables are not in
        // environ and so are not listed.
        const auto eq = text.find('=');
        if (eq == std::string_view::npos)
            continue;
        out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return out;
}

std::string computer_name() {
    return std::string(kHostDomain);
}

}  // namespace host::env

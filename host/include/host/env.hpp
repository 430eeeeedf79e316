#pragma once
// The Windows environment as the program sees it. On Linux a Windows variable
// that is set is used as it is (its value is a Windows path); an unset one is
// derived from the emulated profile (TEMP/TMP from TMPDIR as a Z: path, else
// the profile's Temp folder; APPDATA, LOCALAPPDATA, USERPROFILE, SystemRoot,
// WINDIR, USERNAME, USERDOMAIN from the emulated profile).
#include <optional>
#include <string>
#include <string_view>

namespace host::env {

// The variable's value as raw bytes (which may not be valid UTF-8: that is the
// Linux form of a value "that is not valid Unicode"), or nothing when unset.
std::optional<std::string> get(std::string_view name);

void set(std::string_view name, std::string_view value);
void unset(std::string_view name);

// Sets (or unsets) a variable for the lifetime of the guard and restores the
// previous state afterwards. For tests.
class ScopedVar {
public:
    ScopedVar(std::string name, std::optional<std::string> value);
    ~ScopedVar();
    ScopedVar(const ScopedVar&) = delete;
    ScopedVar& operator=(const ScopedVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace host::env

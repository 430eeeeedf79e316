/*
 * Returns the user's preferred Windows display languages as narrow names, or an empty list when
 * either system call fails.
 */
#include "host/locale.hpp"

#include <windows.h>

#include "host/wide.hpp"

namespace host::locale {

std::vector<std::string> preferred_ui_languages() {
    std::vector<std::string> out;
    ULONG count = 0, size = 0;
    // With no buffer, this call only reports the length needed, in wide characters.
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
        return out;
    std::wstring names(size, L'\0');
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size))
        return out;
    // A list of NUL-ended names, ended by an empty one.
    for (std::size_t start = 0; start < names.size() && names[start] != L'\0';) {
        const std::size_t end = names.find(L'\0', start);
        out.push_back(win32::narrow(std::wstring_view(names).substr(start, end - start)));
        // For "en-US\0de-DE\0\0", start goes 0, 6, 12 and stops there on the empty name.
        start = end + 1;
    }
    return out;
}

}  // namespace host::locale

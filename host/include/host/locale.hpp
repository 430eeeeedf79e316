#pragma once
// The user's preferred interface languages (GetUserPreferredUILanguages with
// MUI_LANGUAGE_NAME), most preferred first, as language names such as
// "ko-KR". Empty when none can be learned.
//
// On Linux they come from LANGUAGE (a colon-separated list), then the first
// set one of LC_ALL, LC_MESSAGES and LANG; "C" and "POSIX" name no language,
// the encoding (".UTF-8") and modifier ("@latin") are dropped and "_" becomes
// "-", so "pt_BR.UTF-8" reads "pt-BR".
#include <string>
#include <vector>

namespace host::locale {

std::vector<std::string> preferred_ui_languages();

}  // namespace host::locale

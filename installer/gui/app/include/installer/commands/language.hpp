#pragma once
// The wizard's first language: the one saved in the suite's settings when it
// names one of the wizard's languages, else the user's first interface
// language, else English.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

inline constexpr std::array<std::string_view, 10> SUPPORTED_LANGUAGES = {
    "en", "ko", "ja", "zh-CN", "zh-TW", "es", "pt-BR", "ru", "de", "fr"};

// Maps a free-form tag ("ko", "zh-Hant-TW", "pt_BR.UTF-8") onto one of the
// ten codes, or nothing when it names none of them.
std::optional<std::string> normalize_language(std::string_view tag);

// The command body: always one of the ten codes.
std::string get_preferred_language();

// The same decision from its two inputs: the saved language (a string
// `language` of the settings' "gui" section, when there is one) and the
// system's preferred languages, most preferred first.
std::string choose_language(const std::optional<std::string>& saved, const std::vector<std::string>& system);

}  // namespace installer

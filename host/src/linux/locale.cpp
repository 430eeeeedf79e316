/*
 * Derives the preferred interface languages from the locale environment variables, most preferred
 * first: the LANGUAGE list, then one further locale setting. The result is empty when none names a
 * language.
 */
#include "host/locale.hpp"

#include <algorithm>
#include <string_view>

#include "host/env.hpp"

namespace host::locale {
namespace {

std::string env(const char* name) {
    return host::env::get(name).value_or(std::string());
}

// One locale name's language: "" when it names none.
std::string language_name_from_locale(std::string_view locale) {
    // Drops encoding and modifier: "de_DE.UTF-8@euro" becomes "de_DE", and later "de-DE".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return {};
    std::string name(locale);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

void add(std::vector<std::string>& out, std::string_view locale) {
    std::string name = language_name_from_locale(locale);
    // A repeated language keeps its earlier, more preferred place.
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end())
        out.push_back(std::move(name));
}

}  // namespace

std::vector<std::string> preferred_ui_languages() {
    std::vector<std::string> out;
    const std::string language = env("LANGUAGE");
    std::string_view list = language;
    while (!list.empty()) {
        const auto colon = list.find(':');
        add(out, list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    // The first non-empty variable decides, even if it adds nothing: with LC_ALL=C, LANG is not
    // consulted.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string v = env(var);
        if (v.empty())
            continue;
        add(out, v);
        break;
    }
    return out;
}

}  // namespace host::locale

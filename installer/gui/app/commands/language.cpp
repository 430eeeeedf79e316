#include "installer/commands/language.hpp"

#include <algorithm>

#include "host/locale.hpp"
#include "host/text.hpp"
#include "updater/data_dir.hpp"
#include "updater/settings.hpp"

namespace installer {
namespace {

bool is_code(std::string_view s) {
    return std::find(SUPPORTED_LANGUAGES.begin(), SUPPORTED_LANGUAGES.end(), s) != SUPPORTED_LANGUAGES.end();
}

std::string underscores_to_hyphens(std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

using host::text::ascii_iequals;

// Always yields a code; "en" is both a real match and the fallback.
std::string first_stage(const std::string& t) {
    if (is_code(t))
        return t;
    const std::string r = underscores_to_hyphens(t);
    if (is_code(r))
        return r;
    const std::string l = host::text::to_lower(r);
    if (l.starts_with("zh-cn") || l.starts_with("zh-hans"))
        return "zh-CN";
    if (l.starts_with("zh-tw") || l.starts_with("zh-hant"))
        return "zh-TW";
    if (l.starts_with("pt-br"))
        return "pt-BR";
    // The primary subtag keeps its letter case: "KO-KR" matches nothing here.
    const std::string base = t.substr(0, t.find_first_of("-_."));
    if (!base.empty()) {
        for (std::string_view code : SUPPORTED_LANGUAGES) {
            if (code == base)
                return std::string(code);
            if (code.size() > base.size() && code.starts_with(base) && code[base.size()] == '-')
                return std::string(code);
        }
    }
    return "en";
}

}  // namespace

std::optional<std::string> normalize_language(std::string_view tag) {
    const std::string t = host::text::trim(tag);
    std::string result = first_stage(t);
    if (result != "en")
        return result;

    // The first stage also answers "en" when nothing matched; tell the two apart.
    if (t.empty())
        return "en";
    const std::string r2 = underscores_to_hyphens(t);
    const std::string lower = host::text::to_lower(r2);
    if (lower.starts_with("en"))
        return "en";
    for (std::string_view code : SUPPORTED_LANGUAGES)
        if (ascii_iequals(r2, code))
            return std::string(code);
    const std::string primary = lower.substr(0, lower.find('-'));
    for (std::string_view p : {"ko", "ja", "zh", "es", "pt", "ru", "de", "fr"})
        if (primary == p)
            return "en";
    return std::nullopt;
}

std::string choose_language(const std::optional<std::string>& saved, const std::vector<std::string>& system) {
    if (saved) {
        if (auto code = normalize_language(*saved))
            return *code;
    }
    // Only the most preferred system language is considered.
    if (!system.empty()) {
        if (auto code = normalize_language(system.front()))
            return *code;
    }
    return updater::default_language();
}

std::string get_preferred_language() {
    const nlohmann::json gui = updater::load_gui_section(updater::resolve_data_dir());
    std::optional<std::string> saved;
    if (gui.is_object()) {
        auto it = gui.find("language");
        if (it != gui.end() && it->is_string())
            saved = it->get<std::string>();
    }
    // The settings lock is already released: the system is asked without it.
    return choose_language(saved, host::locale::preferred_ui_languages());
}

}  // namespace installer

/*
 * Checks how the ordered list of UI languages follows from LANGUAGE, LC_ALL, LC_MESSAGES and LANG,
 * set afresh for each table row.
 */
#include "host/locale.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/env.hpp"
#include "host/scoped_var.hpp"

namespace {

using Names = std::vector<std::string>;

struct LocaleCase {
    std::optional<std::string> language, lc_all, lc_messages, lang;
    Names expected;
};

TEST(PreferredUiLanguages, FromTheLocaleVariables) {
    // The first non-empty one of LC_ALL, LC_MESSAGES and LANG counts, and the entries of LANGUAGE
    // go before it: fr_CA:en_US::fr_CA with de_DE.UTF-8 gives fr-CA, en-US, de-DE, without the
    // blank and the repeat. C and POSIX add no language, yet C in LC_ALL still hides LC_MESSAGES.
    // Encodings and @ parts are cut off.
    const std::vector<LocaleCase> cases = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
        {std::nullopt, std::nullopt, std::nullopt, "pt_BR.UTF-8", {"pt-BR"}},
        {"fr_CA:en_US::fr_CA", std::nullopt, std::nullopt, "de_DE.UTF-8", {"fr-CA", "en-US", "de-DE"}},
        {"", "ko_KR.UTF-8", "ja_JP", "de_DE", {"ko-KR"}},
        {std::nullopt, "", "ja_JP.eucJP", "de_DE", {"ja-JP"}},
        {std::nullopt, "C", "ja_JP", "de_DE", {}},
        {"C:POSIX", std::nullopt, std::nullopt, "C.UTF-8", {}},
        {std::nullopt, std::nullopt, std::nullopt, "sr_RS@latin", {"sr-RS"}},
        {"zh_TW", std::nullopt, std::nullopt, "POSIX", {"zh-TW"}},
    };
    for (const auto& c : cases) {
        host::env::ScopedVar a("LANGUAGE", c.language), b("LC_ALL", c.lc_all),
            m("LC_MESSAGES", c.lc_messages), l("LANG", c.lang);
        EXPECT_EQ(host::locale::preferred_ui_languages(), c.expected)
            << c.language.value_or("-") << ' ' << c.lc_all.value_or("-") << ' ' << c.lc_messages.value_or("-")
            << ' ' << c.lang.value_or("-");
    }
}

}  // namespace

/*
 * Checks how a language tag is mapped to a supported interface language, and how the saved setting
 * and the system's languages compete for the answer. The first two tests call the functions
 * directly. The fixture tests go through the get_preferred_language command: they write
 * config.json into a temporary host, set the locale variables and compare the reply as JSON text,
 * so an expected string carries its own quotes.
 */
#include "installer/commands/language.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/scoped_var.hpp"

namespace {

TEST(NormalizeLanguage, Table) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        // exact codes, also after trimming and "_" -> "-"
        {"en", "en"},
        {"ko", "ko"},
        {"zh-TW", "zh-TW"},
        {" de-DE ", "de"},
        {"\u3000ja\t", "ja"},
        {"zh_TW", "zh-TW"},
        {"pt_BR", "pt-BR"},
        {"ko ", "ko"},
        // the Chinese and Portuguese prefixes, any case
        {"zh-Hant-TW", "zh-TW"},
        {"ZH-HANT", "zh-TW"},
        {"zh-tw-x", "zh-TW"},
        {"zh-Hans-CN", "zh-CN"},
        {"zh_cn", "zh-CN"},
        {"PT-BR", "pt-BR"},
        {"pt_br.UTF-8", "pt-BR"},
        // the primary subtag, case as written
        {"zh-SG", "zh-CN"},
        {"zh-HK", "zh-CN"},
        {"zh", "zh-CN"},
        {"pt", "pt-BR"},
        {"pt-PT", "pt-BR"},
        {"ja_JP.UTF-8", "ja"},
        {"ko-KR", "ko"},
        {"fr-CA", "fr"},
        {"ru.KOI8-R", "ru"},
        {"es_419", "es"},
        // second stage: English in any form, codes in another case
        {"English", "en"},
        {"EN", "en"},
        {"en-GB", "en"},
        {"en_US.UTF-8", "en"},
        {"", "en"},
        {"   ", "en"},
        {"Ko", "ko"},
        {"KO", "ko"},
        {"zh-cn", "zh-CN"},
        {"DE", "de"},
        // kept quirks: a known primary subtag in the wrong case falls back to English
        {"KO-KR", "en"},
        {"PT-PT", "en"},
        {"De-AT", "en"},
        {"Ja_JP", "en"},
        // no match
        {"it", std::nullopt},
        {"it-IT", std::nullopt},
        {"sr-Latn-RS", std::nullopt},
        {"-", std::nullopt},
        {"x", std::nullopt},
        {"k", std::nullopt},
        {"z", std::nullopt},
    };
    for (const auto& [tag, expected] : cases)
        EXPECT_EQ(installer::normalize_language(tag), expected) << '"' << tag << '"';
}

TEST(ChooseLanguage, SavedThenFirstSystemLanguage) {
    using installer::choose_language;
    // A usable saved language wins, and the system list is not consulted.
    EXPECT_EQ(choose_language("ko", {"fr-FR"}), "ko");
    // A blank saved value normalises to "en", which counts as a match, so "fr-FR" is not reached.
    EXPECT_EQ(choose_language("  ", {"fr-FR"}), "en");
    EXPECT_EQ(choose_language("it", {"fr-CA", "en-US"}), "fr");
    // Only the first system language is tried: "it-IT" has no match, and "ko-KR" behind it is
    // ignored although it is supported.
    EXPECT_EQ(choose_language("it", {"it-IT", "ko-KR"}), "en");
    EXPECT_EQ(choose_language(std::nullopt, {}), "en");
    EXPECT_EQ(choose_language(std::nullopt, {"sr-Latn-RS"}), "en");
}

// A data folder inside a fresh host, with the locale variables under control.
class PreferredLanguage : public ::testing::Test {
  protected:
    // The stream is a temporary, closed at the end of its statement, so the text is on disk before
    // answer() reads it. A second call replaces the earlier text.
    void write_config(const std::string& text) {
        std::filesystem::create_directories(dir());
        std::ofstream(dir() / "config.json", std::ios::binary) << text;
    }
    // Must name the same folder as TOVRANE_DATA_DIR below.
    std::filesystem::path dir() const { return host_.drive_c() / "data" / "tovrane"; }
    std::string answer() {
        test_support::CommandHarness h;
        return h.call("get_preferred_language").json;
    }

    // Declared first, so the host outlives the scoped variables, which are destroyed in reverse
    // order.
    fixtures::TempHost host_;
    host::env::ScopedVar data_{"TOVRANE_DATA_DIR", "C:\\data\\tovrane"};
    host::env::ScopedVar language_{"LANGUAGE", "fr_CA:en_US"};
    // Left unset so that the locale of the machine running the tests cannot change an answer.
    host::env::ScopedVar lc_all_{"LC_ALL", std::nullopt};
    host::env::ScopedVar lc_messages_{"LC_MESSAGES", std::nullopt};
    host::env::ScopedVar lang_{"LANG", "de_DE.UTF-8"};
};

TEST_F(PreferredLanguage, SavedLanguageWins) {
    write_config(R"({"gui":{"language":"zh_TW"},"schemaVersion":1})");
    EXPECT_EQ(answer(), R"("zh-TW")");
}

TEST_F(PreferredLanguage, UnusableSavedLanguageFallsBackToTheSystem) {
    write_config(R"({"gui":{"language":"it"},"schemaVersion":1})");
    EXPECT_EQ(answer(), R"("fr")");
    // A value of the wrong type, here or for "gui" itself, counts as nothing saved.
    write_config(R"({"gui":{"language":5},"schemaVersion":1})");
    EXPECT_EQ(answer(), R"("fr")");
    write_config(R"({"gui":"ko","schemaVersion":1})");
    EXPECT_EQ(answer(), R"("fr")");
}

TEST_F(PreferredLanguage, BlankSavedLanguageIsEnglishWithoutAskingTheSystem) {
    write_config(R"({"gui":{"language":"  "},"schemaVersion":1})");
    EXPECT_EQ(answer(), R"("en")");
}

TEST_F(PreferredLanguage, SystemLanguagesWhenNothingIsSaved) {
    EXPECT_EQ(answer(), R"("fr")");
    {
        host::env::ScopedVar language("LANGUAGE", "it_IT:ko_KR");
        EXPECT_EQ(answer(), R"("en")");
    }
    {
        // Without LANGUAGE the answer comes from LANG, "de_DE.UTF-8" in the fixture.
        host::env::ScopedVar language("LANGUAGE", std::nullopt);
        EXPECT_EQ(answer(), R"("de")");
        host::env::ScopedVar lang("LANG", "C.UTF-8");
        EXPECT_EQ(answer(), R"("en")");
    }
}

}  // namespace

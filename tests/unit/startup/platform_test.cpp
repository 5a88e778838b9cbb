/*
 * Checks how the interface language is found. POSIX locale names become language tags. An
 * environment-backed source reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG, with LANGUAGE's colon
 * list taking precedence. choose_interface_language sets the current locale only for some answers.
 * The environment is passed in as a lookup function, so no real variable is read or changed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "platform/preferred_languages.h"
#include "setup/startup.h"
#include "support/platform_fakes.h"
#include "util/translations.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

TEST(PreferredLanguages, PosixLocaleNames) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    // The codeset after the dot and the modifier after @ are dropped, and the underscore becomes a
    // hyphen. C, POSIX, C.UTF-8 and the empty name give no language.
    const Case cases[] = {{"de_DE.UTF-8", "de-DE"}, {"en_US", "en-US"},    {"sr_RS@latin", "sr-RS"},
                          {"de_DE.UTF-8@euro", "de-DE"}, {"fr", "fr"},     {"C", std::nullopt},
                          {"C.UTF-8", std::nullopt},  {"POSIX", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(platform::language_from_posix_locale(c.in), c.out) << c.in;
}

TEST(PreferredLanguages, EnvironmentOrder) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        V expected;
    };
    // The rows show four rules. LANGUAGE's list beats LANG. Its empty entries are skipped, so
    // "de_DE::en" gives two tags. An empty LANGUAGE falls through to LC_ALL. LC_MESSAGES beats
    // LANG.
    const Case cases[] = {
        {{{"LANGUAGE", "de_DE:en_US"}, {"LANG", "fr_FR.UTF-8"}}, {"de-DE", "en-US"}},
        {{{"LANGUAGE", "de_DE::en"}}, {"de-DE", "en"}},
        {{{"LANGUAGE", ""}, {"LC_ALL", "pt_BR.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, {"pt-BR"}},
        {{{"LC_MESSAGES", "it_IT.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, {"it-IT"}},
        {{{"LANG", "en_GB.UTF-8"}}, {"en-GB"}},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, {}}, // LC_ALL decides, and C names no language
        {{}, {}},
    };
    for (const auto& c : cases) {
        platform::EnvPreferredLanguages languages([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(languages.preferred_ui_languages(), c.expected);
    }
}

TEST(PreferredLanguages, StartUpSetsTheChosenLocaleOrKeepsEnglish) {
    struct Case {
        std::optional<V> answer;
        const char* expected;
    };
    // Starting from "xx" shows whether the choice set a locale or left the one before.
    const Case cases[] = {{V{"en-GB"}, "en"}, {V{"de-DE", "en-US"}, "xx"}, {V{}, "xx"}, {std::nullopt, "xx"}};
    // Only the en-GB answer changes the locale, to "en". A German first choice, an empty list and
    // no answer all leave the earlier "xx" in place.
    for (const auto& c : cases) {
        set_current_locale("xx");
        testing::ScriptedPreferredLanguages languages(c.answer);
        choose_interface_language(languages);
        EXPECT_EQ(current_locale(), c.expected);
    }
    // Puts the shared current locale back to "en" for the tests that run after this one.
    set_current_locale("en");
}
} // namespace
} // namespace quorlith

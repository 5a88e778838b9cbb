/*
 * Checks the built-in translation table: lookup falling back through shorter locales to English,
 * what a missing key returns, the exact set of English keys, concurrent use, locale choice from a
 * preference list, and the starting current locale.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/translations.h"

namespace quorlith {
namespace {

TEST(Translations, LookupFallsBackToShorterLocalesAndThenEnglish) {
    struct Case {
        const char* locale;
        const char* key;
        const char* expected;
    };
    // For de-DE-1996 the name is cut at hyphens, to de-DE and then de, and with no table for
    // either the English text is returned.
    const Case cases[] = {
        {"en", "menu.view.grid", "Grid"},
        {"en-GB", "menu.view.grid", "Grid"},
        {"fr", "menu.settings_tab", "Settings"},
        {"de-DE-1996", "languages.en", "English"},
        {"zh-Hant-TW", "menu.help_tab", "Help"},
        {"de-x-foo", "menu.annotations.delete", "Remove"},
        {"-abc", "minimap", "Minimap"}, // cut to the empty name, which has no table
        {"", "grids", "Grids"},
        {"en", "languages.de", "Deutsch"},
        {"en", "menu.project.save_project_as", "Save Project As..."},
        // Missing everywhere: the locale as given, a dot and the key; the key alone for no locale.
        {"en", "menu.nothing", "en.menu.nothing"},
        {"de-AT", "menu.x", "de-AT.menu.x"},
        {"", "menu.x", "menu.x"},
        {"En", "Menu.View.Grid", "En.Menu.View.Grid"}, // keys and locales compare exactly
    };
    for (const auto& c : cases) EXPECT_EQ(translate(c.locale, c.key), c.expected) << c.locale << " " << c.key;
}

TEST(Translations, TableHoldsTheFortyEightEnglishEntries) {
    // Only English is shipped; adding a locale to the table means changing this expectation.
    EXPECT_EQ(available_locales(), std::vector<std::string>{"en"});
    const char* keys[] = {
        "annotations", "grids", "languages.de", "languages.en", "layerOptions.choose_colormap",
        "layerOptions.color", "layerOptions.opacity", "layerOptions.show_hillshade", "layerOptions.symbol",
        "menu.annotations.auto_aim", "menu.annotations.create", "menu.annotations.delete", "menu.annotations.edit",
        "menu.annotations.enable_auto_aim", "menu.annotations.help_create", "menu.annotations.help_delete",
        "menu.annotations.help_edit", "menu.annotations.metric_max", "menu.annotations.metric_min",
        "menu.annotations.mode", "menu.annotations_tab", "menu.derivatives_tab", "menu.grids.create_derivative",
        "menu.grids.export_grid", "menu.grids.open_grid", "menu.grids.open_recent", "menu.grids_tab",
        "menu.help.quorlith_website", "menu.help_tab", "menu.machine_learning_tab", "menu.project.load_project",
        "menu.project.new_project", "menu.project.save_project", "menu.project.save_project_as",
        "menu.project_tab", "menu.settings.language", "menu.settings.placeholder", "menu.settings.show_designer",
        "menu.settings_tab", "menu.validation_tab", "menu.view.annotation_transparency", "menu.view.free",
        "menu.view.grid", "menu.view.horizontal", "menu.view.vertical", "menu.view.window_layout",
        "menu.view_tab", "minimap"};
    // Pins the list literal at 48; the table itself is then checked key by key below, not by its
    // size.
    EXPECT_EQ(std::size(keys), 48u);
    // An empty locale falls back to English, and a missing key would come back as the key itself,
    // so inequality shows that each key is present.
    for (const char* key : keys) EXPECT_NE(translate("", key), key) << key;
    EXPECT_EQ(translate("en", "menu.annotations.help_edit"),
              "To edit an annotation, move the cursor near the map position where the annotation you want to edit "
              "is. The closest annotation will be highlighted. Left click and drag to move the annotation. For "
              "polygons right click to delete closest point.");
}

TEST(Translations, ConcurrentFirstUseSeesOneTable) {
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    // Eight threads look up at once, all through the en-US fallback; if this is the process's
    // first lookup they race to build the table, and each must still get the English text.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = translate("en-US", "menu.view.free"); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "Free");
}

TEST(Translations, ChooseLocaleLooksOnlyAtTheFirstPreferredLanguage) {
    using V = std::vector<std::string>;
    struct Case {
        V available, preferred;
        std::optional<std::string> expected;
    };
    // Only preferred[0] is matched, as a byte prefix compared case-sensitively against the
    // available names; the first match in their order wins, and nothing comes back even when a
    // later preference would match.
    const Case cases[] = {
        {{"en"}, {"de-DE", "en-US"}, std::nullopt},
        {{"en"}, {"en-GB"}, "en"},
        {{"en"}, {"en-US", "de-DE"}, "en"},
        {{"en"}, {"english"}, "en"}, // a byte prefix, no hyphen boundary
        {{"en"}, {}, std::nullopt},
        {{"de", "de-AT", "en"}, {"de-AT"}, "de"}, // first in sorted order wins
        {{"en"}, {"EN-us"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_locale(c.available, c.preferred), c.expected);
}

TEST(Translations, CurrentLocaleStartsAsEnglish) {
    EXPECT_EQ(current_locale(), "en");
    set_current_locale("de");
    EXPECT_EQ(current_locale(), "de");
    // The current locale is process-wide, so English is put back for later tests, which would
    // otherwise see de.
    set_current_locale("en");
}

} // namespace
} // namespace quorlith

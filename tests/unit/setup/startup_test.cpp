#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "setup/startup.h"
#include "support/platform_fakes.h"
#include "util/translations.h"

namespace quorlith {
namespace {

using V = std::vector<std::string>;

TEST(PreferredLanguages, StartUpSetsTheChosenLocaleOrKeepsEnglish) {
    struct Case {
        std::optional<V> answer;
        const char* expected;
    };
    // Starting from "xx" shows whether the choice set a locale or left the one before.
    const Case cases[] = {{V{"en-GB"}, "en"}, {V{"de-DE", "en-US"}, "xx"}, {V{}, "xx"}, {std::nullopt, "xx"}};
    for (const auto& c : cases) {
        set_current_locale("xx");
        testing::ScriptedPreferredLanguages languages(c.answer);
        choose_interface_language(languages);
        EXPECT_EQ(current_locale(), c.expected);
    }
    set_current_locale("en");
}
} // namespace
} // namespace quorlith

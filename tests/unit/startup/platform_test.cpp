#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "platform/message_box.h"
#include "platform/preferred_languages.h"
#include "setup/startup.h"
#include "support/platform_fakes.h"
#include "translations.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

TEST(PreferredLanguages, PosixLocaleNames) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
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
    for (const auto& c : cases) {
        set_current_locale("xx");
        testing::ScriptedPreferredLanguages languages(c.answer);
        choose_interface_language(languages);
        EXPECT_EQ(current_locale(), c.expected);
    }
    set_current_locale("en");
}

// zenity stand-in on PATH that writes each argument it gets on its own line.
class FakeZenity : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorlith zenity XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        const fs::path script = dir_ / "zenity";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                                 "exit ${FAKE_ZENITY_STATUS:-0}\n";
        fs::permissions(script, fs::perms::owner_all);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        const char* display = std::getenv("DISPLAY");
        old_display_ = display ? std::optional<std::string>(display) : std::nullopt;
        ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
        ::setenv("DISPLAY", ":12345", 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        if (old_display_)
            ::setenv("DISPLAY", old_display_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        ::unsetenv("FAKE_ZENITY_STATUS");
        fs::remove_all(dir_);
    }
    V args() const {
        std::ifstream in(dir_ / "args");
        V out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    fs::path dir_;
    std::string old_path_;
    std::optional<std::string> old_display_;
};

TEST_F(FakeZenity, OutsideTextReachesZenityAsOneArgumentEach) {
    platform::ZenityMessageBoxes boxes;
    boxes.show_message(platform::MessageLevel::Error, "Application Crash", "it's \"$(touch pwned)\" <b>; `id`");
    EXPECT_EQ(args(), (V{"--error", "--no-markup", "--icon-name=dialog-error", "--title=Application Crash",
                         "--text=it's \"$(touch pwned)\" <b>; `id`"}));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(FakeZenity, YesNoFollowsTheExitStatus) {
    platform::ZenityMessageBoxes boxes;
    EXPECT_TRUE(boxes.ask_yes_no(platform::MessageLevel::Error, "T", "Report Error?"));
    EXPECT_EQ(args().front(), "--question");
    ::setenv("FAKE_ZENITY_STATUS", "1", 1);
    EXPECT_FALSE(boxes.ask_yes_no(platform::MessageLevel::Error, "T", "Report Error?"));
}

TEST_F(FakeZenity, NothingRunsWithoutADisplayOrWithoutZenity) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    platform::ZenityMessageBoxes boxes;
    boxes.show_message(platform::MessageLevel::Info, "T", "x");
    EXPECT_FALSE(boxes.ask_yes_no(platform::MessageLevel::Info, "T", "x"));
    EXPECT_FALSE(fs::exists(dir_ / "args"));

    ::setenv("DISPLAY", ":12345", 1);
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(boxes.ask_yes_no(platform::MessageLevel::Info, "T", "x"));
}

} // namespace
} // namespace quorlith

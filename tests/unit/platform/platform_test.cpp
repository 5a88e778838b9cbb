#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "error_reporting/error_reporting.h"
#include "platform/dialogs.h"
#include "platform/link_opener.h"
#include "platform/preferred_languages.h"
#include "support/log_capture.h"
#include "support/scripted_platform.h"
#include "util/utf8.h"

namespace quorlith::platform {
namespace {

namespace fs = std::filesystem;

// A stand-in program in a folder whose path has a space. It writes its arguments, each
// followed by a NUL byte, to `args` and exits with the code stored in `exit_code`.
class FakeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quorlith shell " + std::to_string(::getpid()) + " " +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        program_ = dir_ / "fake tool";
        std::ofstream(program_) << "#!/bin/sh\n"
                                   "cd \"$(dirname \"$0\")\"\n"
                                   "printf '%s\\0' \"$@\" > args.tmp && mv args.tmp args\n"
                                   "exit \"$(cat exit_code 2>/dev/null || echo 0)\"\n";
        fs::permissions(program_, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void exit_with(int code) { std::ofstream(dir_ / "exit_code") << code; }

    // Waits for a program that was not waited for.
    std::vector<std::string> arguments(std::chrono::seconds timeout = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!fs::exists(dir_ / "args") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(dir_ / "args", std::ios::binary);
        std::vector<std::string> out;
        for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
        return out;
    }

    fs::path dir_;
    fs::path program_;
};

// Text that a shell would act on, were one involved.
const std::string kHostileText = "mailto:a@b.example?subject=x y&body=\"q\" 'r' $(touch pwned) `touch pwned` ; "
                                 "touch pwned | cat\n\\n * -- %20";

TEST_F(FakeProgram, LinkReachesTheOpenerAsOneUntouchedArgument) {
    XdgLinkOpener opener(program_.string());
    EXPECT_EQ(opener.open(kHostileText), std::nullopt);
    EXPECT_EQ(arguments(), std::vector<std::string>{kHostileText});
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(FakeProgram, OpenerThatCannotStartOrAnOptionLikeLinkIsAnError) {
    XdgLinkOpener missing((dir_ / "no such opener").string());
    const auto error = missing.open("mailto:a@b.example");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("No such file"), std::string::npos) << *error;

    XdgLinkOpener opener(program_.string());
    EXPECT_TRUE(opener.open("--help"));
    EXPECT_TRUE(opener.open(""));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(FakeProgram, QuestionIsYesOnlyForExitCodeZero) {
    ZenityMessageBoxes boxes(program_.string());
    struct Case { int exit_code; bool yes; };
    for (const Case c : {Case{0, true}, Case{1, false}, Case{5, false}, Case{255, false}}) {
        exit_with(c.exit_code);
        EXPECT_EQ(boxes.ask_yes_no(MessageLevel::Error, "Application Crash", "-x"), c.yes) << c.exit_code;
    }
    EXPECT_EQ(arguments(), (std::vector<std::string>{"--question", "--icon-name=dialog-error", "--no-markup",
                                                     "--title=Application Crash", "--text=-x"}));
}

TEST_F(FakeProgram, MessageTextAndTitlePassVerbatim) {
    ZenityMessageBoxes boxes(program_.string());
    boxes.show(MessageLevel::Warning, "Title $(x)", kHostileText);
    // show() blocks until the box is closed, so the arguments are there already.
    EXPECT_EQ(arguments(std::chrono::seconds(0)),
              (std::vector<std::string>{"--warning", "--icon-name=dialog-warning", "--no-markup", "--title=Title $(x)",
                                        "--text=" + kHostileText}));
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(FakeProgram, BoxesThatCannotBeShownAnswerNoAndAreLoggedWithTheirText) {
    testing::LogCapture logs;
    ZenityMessageBoxes boxes((dir_ / "no zenity").string());
    EXPECT_FALSE(boxes.ask_yes_no(MessageLevel::Error, "Application Crash", "what the question asked"));
    boxes.show(MessageLevel::Info, "Info", "what the box said");
    EXPECT_EQ(logs.count(log::Level::Error, "Could not show the message box"), 2u);
    EXPECT_EQ(logs.count(log::Level::Error, "what the question asked"), 1u);
    EXPECT_EQ(logs.count(log::Level::Error, "what the box said"), 1u);
}

// What a box shows, without the zero-width spaces where it may break its lines.
std::string without_breaks(std::string text) {
    for (std::size_t at; (at = text.find("\u200b")) != std::string::npos;) text.erase(at, 3);
    return text;
}

// A parse error that quotes a line longer than one argument may be: the box still comes, with the
// start and the end of the text (where the error is said), and the log has all of it.
TEST_F(FakeProgram, TextLongerThanAnArgumentMayBeIsCutForTheBoxAndLoggedWhole) {
    const std::string line(140'000, '[');
    const std::string text = "TOML parse error at line 1, column 140001\n1 | " + line + "\nexpected a value, saw the end";
    testing::LogCapture logs;
    ZenityMessageBoxes boxes(program_.string());
    boxes.show(MessageLevel::Error, "Failed to load project", text);
    const std::vector<std::string> args = arguments(std::chrono::seconds(0));
    ASSERT_EQ(args.size(), 5u) << "no box was shown";
    const std::string shown = without_breaks(args[4].substr(std::string("--text=").size()));
    EXPECT_EQ(shown.rfind("TOML parse error at line 1, column 140001\n1 | [[[", 0), 0u);
    EXPECT_NE(shown.find("[\u2026["), std::string::npos);
    EXPECT_TRUE(shown.ends_with("[\nexpected a value, saw the end"));
    EXPECT_EQ(logs.count(log::Level::Error), 0u);
    const auto records = logs.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const testing::CapturedRecord& r) {
        return r.message.find("Failed to load project") != std::string::npos && r.message.ends_with(text);
    })) << "the whole text is not in the log";
}

TEST(MessageBoxText, LongTextKeepsItsStartAndEndInWholeCharacters) {
    const std::string two_bytes = "\u00e9", three_bytes = "\u2192";
    auto repeat = [](std::size_t n, auto piece) {
        std::string t;
        for (std::size_t i = 0; i < n; ++i) t += piece(i);
        return t;
    };
    const struct {
        const char* what;
        std::string text;
        bool cut;
    } cases[] = {
        {"empty", "", false},
        {"words at the limit", repeat(kMessageBoxTextLimit / 5, [](std::size_t) { return "word "; }), false},
        {"one run at the limit", std::string(kMessageBoxTextLimit, 'a'), false},
        {"at the limit in characters, longer in bytes",
         repeat(kMessageBoxTextLimit, [&](std::size_t) { return three_bytes; }), false},
        {"one over the limit", std::string(kMessageBoxTextLimit + 1, 'a'), true},
        {"two-byte characters over the limit",
         repeat(2 * kMessageBoxTextLimit, [&](std::size_t) { return two_bytes; }), true},
        {"mixed widths across both cuts",
         repeat(kMessageBoxTextLimit, [&](std::size_t i) { return (i % 3 == 0 ? three_bytes : "b") + two_bytes; }), true},
    };
    auto characters = [](std::string_view t) {
        return static_cast<std::size_t>(
            std::count_if(t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    for (const auto& c : cases) {
        const std::string fitted = fit_message_box_text(c.text);
        EXPECT_TRUE(is_valid_utf8(fitted)) << c.what;
        // The box can wrap every line to fit on a small screen.
        std::size_t run = 0, longest = 0;
        for (std::size_t i = 0; i < fitted.size(); ++i) {
            if (fitted.compare(i, 3, "\u200b") == 0 || fitted[i] == ' ' || fitted[i] == '\n') run = 0;
            else if ((static_cast<unsigned char>(fitted[i]) & 0xC0) != 0x80) longest = std::max(longest, ++run);
        }
        EXPECT_LE(longest, 120u) << c.what;
        const std::string shown = without_breaks(fitted);
        if (!c.cut) {
            EXPECT_EQ(shown, c.text) << c.what;
            continue;
        }
        EXPECT_EQ(characters(shown), kMessageBoxTextLimit) << c.what;
        const std::size_t mark = shown.find("\u2026");
        ASSERT_NE(mark, std::string::npos) << c.what;
        EXPECT_EQ(c.text.rfind(shown.substr(0, mark), 0), 0u) << c.what;
        EXPECT_TRUE(c.text.ends_with(shown.substr(mark + std::string("\u2026").size()))) << c.what;
    }
}

// The whole way of a crash report, from the hook to the program that opens the link: the
// report, shell syntax in its message included, arrives as one argument, and nothing runs it.
TEST_F(FakeProgram, CrashReportReachesTheLinkOpenerAsOneArgument) {
    testing::ScopedScriptedPlatform platform;
    platform.boxes->answers = {true};
    set_link_opener(std::make_shared<XdgLinkOpener>(program_.string()));
    error_reporting::report_crash(kHostileText, "src/app.cpp:1:1");
    const std::vector<std::string> args = arguments();
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0].rfind("mailto:" + error_reporting::error_report_address() +
                                "?subject=Quorlith%20Error%20Report&body=%23%23%20Crash%20message%0A%0Asrc%2Fapp.cpp",
                            0),
              0u)
        << args[0];
    EXPECT_NE(args[0].find(error_reporting::percent_encode_component(kHostileText)), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(PreferredLanguages, PosixLocaleNames) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    const Case cases[] = {{"de_DE.UTF-8", "de-DE"}, {"en_US", "en-US"},    {"sr_RS@latin", "sr-RS"},
                          {"de_DE.UTF-8@euro", "de-DE"}, {"fr", "fr"},     {"C", std::nullopt},
                          {"C.UTF-8", std::nullopt},  {"POSIX", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(language_from_posix_locale(c.in), c.out) << c.in;
}

TEST(PreferredLanguages, EnvironmentOrder) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::vector<std::string> expected;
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
        EnvPreferredLanguages languages([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(languages.preferred_ui_languages(), c.expected);
    }
}

} // namespace
} // namespace quorlith::platform

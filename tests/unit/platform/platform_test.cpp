#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(FakeProgram, BoxesThatCannotBeShownAnswerNoAndAreLogged) {
    testing::LogCapture logs;
    ZenityMessageBoxes boxes((dir_ / "no zenity").string());
    EXPECT_FALSE(boxes.ask_yes_no(MessageLevel::Error, "Application Crash", "text"));
    boxes.show(MessageLevel::Info, "Info", "text");
    EXPECT_EQ(logs.count(log::Level::Error, "Could not show the message box"), 2u);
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

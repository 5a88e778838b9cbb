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

// The pieces a shown text keeps of the text, split at each "…" the fitting put in (the texts
// here have none of their own).
std::vector<std::string> kept_pieces(const std::string& shown) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = shown.find("\u2026", from)) != std::string::npos; from = at + 3)
        out.push_back(shown.substr(from, at - from));
    out.push_back(shown.substr(from));
    return out;
}

std::size_t characters(std::string_view t) {
    return static_cast<std::size_t>(
        std::count_if(t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// What every shown text must be: within the box's limits, and either the text itself or pieces of
// it in their order, the first its start and the last its end.
void expect_fitted(const std::string& text, const std::string& shown, const std::string& what) {
    EXPECT_TRUE(is_valid_utf8(shown)) << what;
    EXPECT_LE(characters(shown), kMessageBoxTextLimit) << what;
    EXPECT_LE(message_box_rows(shown), kMessageBoxRows) << what;
    EXPECT_LE(message_box_longest_run(shown), kMessageBoxLongestRun) << what;
    EXPECT_EQ(shown.find("\u200b"), std::string::npos) << what;
    const std::vector<std::string> pieces = kept_pieces(shown);
    EXPECT_EQ(text.rfind(pieces.front(), 0), 0u) << what;
    EXPECT_TRUE(text.ends_with(pieces.back())) << what;
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        at = text.find(piece, at);
        ASSERT_NE(at, std::string::npos) << what << ": not a piece of the text: " << piece;
        at += piece.size();
    }
}

// A path of 300 characters whose folder names a box can break a line after.
const std::string kLongPath = [] {
    std::string path = "/home/surveyor/projects";
    for (int i = 0; path.size() < 240; ++i) path += "/seafloor_survey_2023-" + std::to_string(i) + "_north_olinda";
    path += "/grids/";
    path += std::string(300 - path.size() - 4, 'g') + ".tif";
    return path;
}();

const std::string kMissingGrid =
    "The project file references the grid olinda which doesn't exist: no file at \"" + kLongPath + "\"";

// 50,000 characters of a load error: many lines, blanks, and one run far too long to be broken.
std::string long_error(const std::string& start, const std::string& end) {
    std::string text = start;
    for (int line = 0; text.size() < 30'000; ++line) text += "\nline " + std::to_string(line) + ": expected a value here";
    text += "\n" + std::string(50'000 - text.size() - end.size() - 2, '[') + "\n";
    return text + end;
}

TEST(MessageBoxText, ShownTextIsTheTextOrItsPiecesInOrderWithinTheBoxLimits) {
    const std::string two_bytes = "\u00e9", three_bytes = "\u2192";
    auto repeat = [](std::size_t n, auto piece) {
        std::string t;
        for (std::size_t i = 0; i < n; ++i) t += piece(i);
        return t;
    };
    ASSERT_EQ(kLongPath.size(), 300u);
    ASSERT_EQ(long_error("", "").size(), 50'000u);
    const struct {
        const char* what;
        std::string text;
        bool cut;
        std::string kept; // shown whole
    } cases[] = {
        {"empty", "", false, ""},
        {"a 300-character path in a sentence", kMissingGrid, false, kLongPath},
        {"words filling every row",
         repeat(kMessageBoxRows * kMessageBoxRowCharacters / 5, [](std::size_t) { return "word "; }), false, ""},
        {"one run at the longest", std::string(kMessageBoxLongestRun, 'a'), false, ""},
        {"one run one over the longest", std::string(kMessageBoxLongestRun + 1, 'a'), true, ""},
        {"a run of two-byte characters", repeat(kMessageBoxLongestRun + 1, [&](std::size_t) { return two_bytes; }),
         true, ""},
        {"a path with a folder name too long to break", "/data/" + std::string(200, 'x') + "/grids/a.tif", true,
         "/grids/a.tif"},
        {"no break between numbers or before a dot",
         repeat(30, [](std::size_t i) { return "v" + std::to_string(i) + "/2/.a"; }), true, ""},
        {"one row too many", repeat(kMessageBoxRows + 1, [](std::size_t i) { return std::to_string(i) + "\n"; }), true,
         ""},
        {"characters stay whole at a cut",
         repeat(3000, [&](std::size_t i) { return (i % 3 == 0 ? three_bytes : " ") + two_bytes; }), true, ""},
        {"50,000 characters, the path first", long_error(kMissingGrid + "\n", "saw the end"), true, kMissingGrid},
        {"50,000 characters, the path last", long_error("TOML parse error\n", kMissingGrid), true, kMissingGrid},
    };
    for (const auto& c : cases) {
        const std::string shown = fit_message_box_text(c.text);
        expect_fitted(c.text, shown, c.what);
        EXPECT_EQ(shown != c.text, c.cut) << c.what;
        EXPECT_NE(shown.find(c.kept), std::string::npos) << c.what;
    }
}

// The box gets what fit_message_box_text makes of the text and nothing else; a text shown cut is
// in the log whole.
TEST_F(FakeProgram, BoxArgumentsKeepThePathWholeAndTheLogHasACutTextWhole) {
    for (const std::string& text : {kMissingGrid, long_error(kMissingGrid + "\n", "saw the end")}) {
        testing::LogCapture logs;
        ZenityMessageBoxes boxes(program_.string());
        boxes.show(MessageLevel::Error, "Failed to load project", text);
        const std::vector<std::string> args = arguments(std::chrono::seconds(0));
        ASSERT_EQ(args.size(), 5u) << "no box was shown";
        EXPECT_EQ(args[4], "--text=" + fit_message_box_text(text));
        EXPECT_NE(args[4].find(kLongPath), std::string::npos);
        const auto records = logs.records();
        const bool logged = std::any_of(records.begin(), records.end(), [&](const testing::CapturedRecord& r) {
            return r.message.find("Failed to load project") != std::string::npos && r.message.ends_with(text);
        });
        EXPECT_EQ(logged, text != kMissingGrid) << text.size();
        fs::remove(dir_ / "args");
    }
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
    const std::string shown = args[4].substr(std::string("--text=").size());
    EXPECT_EQ(shown.rfind("TOML parse error at line 1, column 140001\n1 | [[[", 0), 0u);
    EXPECT_NE(shown.find("[\u2026["), std::string::npos);
    EXPECT_TRUE(shown.ends_with("[\nexpected a value, saw the end"));
    EXPECT_EQ(logs.count(log::Level::Error), 0u);
    const auto records = logs.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const testing::CapturedRecord& r) {
        return r.message.find("Failed to load project") != std::string::npos && r.message.ends_with(text);
    })) << "the whole text is not in the log";
}

// zenity refuses text that is not ASCII unless its character type is UTF-8: a child that would
// run without one gets LC_CTYPE of C.UTF-8, and LC_ALL gives way to it, its value kept for the
// messages. Everything else passes unchanged.
TEST(MessageBoxEnvironment, TheBoxRunsUnderAUtf8CharacterType) {
    using Env = std::vector<std::string>;
    const struct {
        const char* what;
        Env environment;
        Env expected; // sorted
    } cases[] = {
        {"nothing set", {"PATH=/bin"}, {"LC_CTYPE=C.UTF-8", "PATH=/bin"}},
        {"LC_ALL=C", {"LC_ALL=C", "DISPLAY=:1"}, {"DISPLAY=:1", "LC_CTYPE=C.UTF-8", "LC_MESSAGES=C"}},
        {"LC_ALL=POSIX over LANG and LC_MESSAGES", {"LANG=C.UTF-8", "LC_ALL=POSIX", "LC_MESSAGES=C.UTF-8"},
         {"LANG=C.UTF-8", "LC_CTYPE=C.UTF-8", "LC_MESSAGES=POSIX"}},
        {"LANG=C", {"LANG=C"}, {"LANG=C", "LC_CTYPE=C.UTF-8"}},
        {"LC_CTYPE=C over a UTF-8 LANG", {"LANG=C.UTF-8", "LC_CTYPE=C"}, {"LANG=C.UTF-8", "LC_CTYPE=C.UTF-8"}},
        {"a locale that is not installed", {"LANG=xx_YY.UTF-8"}, {"LANG=xx_YY.UTF-8", "LC_CTYPE=C.UTF-8"}},
        {"an empty LC_ALL counts as unset", {"LC_ALL=", "LANG=C.UTF-8"}, {"LANG=C.UTF-8", "LC_ALL="}},
        {"LANG=C.UTF-8", {"LANG=C.UTF-8", "HOME=/h"}, {"HOME=/h", "LANG=C.UTF-8"}},
        {"LC_ALL=C.UTF-8 over LANG=C", {"LANG=C", "LC_ALL=C.UTF-8"}, {"LANG=C", "LC_ALL=C.UTF-8"}},
    };
    for (const auto& c : cases) {
        Env got = message_box_environment(c.environment);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.what;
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

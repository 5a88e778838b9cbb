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

#include "controllers/project_records/project_record.h"
#include "error_reporting/error_reporting.h"
#include "platform/dialog_wait.h"
#include "platform/dialogs.h"
#include "platform/link_opener.h"
#include "platform/preferred_languages.h"
#include "platform/window_messages.h"
#include "support/dialog_window_double.h"
#include "support/log_capture.h"
#include "support/scripted_platform.h"
#include "util/utf8.h"

namespace quorlith::platform {
namespace {

namespace fs = std::filesystem;

// A stand-in program in a folder whose path has a space. It writes its arguments, each
// followed by a NUL byte, to `args`, stays open until `release` exists when `hold` does, prints
// what `output` holds, and exits with the code stored in `exit_code`: a number, the value of the
// variable named there (ZENITY_ESC, ...), or "kill" to end by a signal.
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
                                   "[ -f hold ] && while [ ! -f release ]; do sleep 0.01; done\n"
                                   "[ -f output ] && cat output\n"
                                   "code=$(cat exit_code 2>/dev/null || echo 0)\n"
                                   "case $code in ZENITY_*) code=$(printenv \"$code\") ;; kill) kill -9 $$ ;; esac\n"
                                   "exit \"$code\"\n";
        fs::permissions(program_, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void exit_with(int code) { std::ofstream(dir_ / "exit_code") << code; }
    void end_as(const std::string& exit, const std::string& output) {
        std::ofstream(dir_ / "exit_code") << exit;
        std::ofstream(dir_ / "output") << output;
    }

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

// The save question answers by how zenity ended it (as the real zenity ends it, checked in
// message_box_screen_test.cpp): only its buttons Save and Don't Save go on; Cancel, Escape and the
// window's close button are Cancel; a zenity that could not show the box answers NotShown, logged
// with the question's text.
TEST_F(FakeProgram, SaveQuestionAnswersByHowTheBoxEnded) {
    struct Case {
        const char* what;
        std::string exit;
        std::string output;
        SaveAnswer answer;
    };
    const Case cases[] = {
        {"Save", "ZENITY_OK", "", SaveAnswer::Save},
        {"Don't Save", "ZENITY_ESC", "Don't Save\n", SaveAnswer::DontSave},
        {"Cancel", "ZENITY_CANCEL", "", SaveAnswer::Cancel},
        {"Escape or the window's close button", "ZENITY_ESC", "", SaveAnswer::Cancel},
        {"no display: GTK ends zenity with 1", "1", "", SaveAnswer::NotShown},
        {"arguments refused", "255", "", SaveAnswer::NotShown},
        {"ended by a signal", "kill", "", SaveAnswer::NotShown},
        {"a label the question does not have", "ZENITY_ESC", "Save\n", SaveAnswer::NotShown},
    };
    ZenityMessageBoxes boxes(program_.string());
    for (const Case& c : cases) {
        end_as(c.exit, c.output);
        testing::LogCapture logs;
        EXPECT_EQ(boxes.ask_save(MessageLevel::Info, "Save project before closing?", "-x"), c.answer) << c.what;
        EXPECT_EQ(logs.count(log::Level::Error, "Could not show the message box \"Save project before closing?\""),
                  c.answer == SaveAnswer::NotShown ? 1u : 0u)
            << c.what;
    }
    EXPECT_EQ(arguments(),
              (std::vector<std::string>{"--question", "--icon-name=dialog-information", "--no-markup",
                                        "--title=Save project before closing?", "--text=-x", "--ok-label=Save",
                                        "--cancel-label=Cancel", "--extra-button=Don't Save"}));
    testing::LogCapture logs;
    ZenityMessageBoxes missing((dir_ / "no zenity").string());
    EXPECT_EQ(missing.ask_save(MessageLevel::Info, "Save project before closing?", "what the question asked"),
              SaveAnswer::NotShown);
    EXPECT_EQ(logs.count(log::Level::Error, "what the question asked"), 1u);
}

// A message or question ends as zenity ended it; one that no box could show is logged, the
// message goes to the window's queue and the question answers NotShown (No to ask_yes_no).
TEST_F(FakeProgram, MessagesNoBoxCouldShowGoToTheWindow) {
    struct Case {
        const char* what;
        std::string exit;
        YesNoAnswer answer;
    };
    const Case cases[] = {
        {"OK or Yes", "ZENITY_OK", YesNoAnswer::Yes},
        {"No", "ZENITY_CANCEL", YesNoAnswer::No},
        {"Escape or the window's close button", "ZENITY_ESC", YesNoAnswer::No},
        {"no display: GTK ends zenity with 1", "1", YesNoAnswer::NotShown},
        {"arguments refused", "255", YesNoAnswer::NotShown},
        {"ended by a signal", "kill", YesNoAnswer::NotShown},
    };
    ZenityMessageBoxes boxes(program_.string());
    while (take_window_message()) {
    }
    for (const Case& c : cases) {
        end_as(c.exit, "");
        testing::LogCapture logs;
        EXPECT_EQ(boxes.ask(MessageLevel::Info, "Replace folder", "-x"), c.answer) << c.what;
        EXPECT_EQ(boxes.ask_yes_no(MessageLevel::Info, "Replace folder", "-x"), c.answer == YesNoAnswer::Yes) << c.what;
        boxes.show(MessageLevel::Warning, "Could not load file", "what the box said");
        const bool shown = c.answer != YesNoAnswer::NotShown;
        EXPECT_EQ(logs.count(log::Level::Error, "Could not show the message box"), shown ? 0u : 3u) << c.what;
        const std::optional<WindowMessage> in_window = take_window_message();
        ASSERT_EQ(in_window.has_value(), !shown) << c.what;
        if (in_window) {
            EXPECT_EQ(in_window->level, MessageLevel::Warning);
            EXPECT_EQ(in_window->title, "Could not load file");
            EXPECT_EQ(in_window->text, "what the box said");
            EXPECT_FALSE(in_window->answered);
        }
        EXPECT_FALSE(take_window_message()) << c.what;
    }
}

// A question asked through ask_yes_no_then is answered at once by a box, else in the window: the
// answer given there reaches the asker only then.
TEST_F(FakeProgram, AQuestionNoBoxCouldShowIsAskedInTheWindow) {
    while (take_window_message()) {
    }
    auto boxes = std::make_shared<ZenityMessageBoxes>(program_.string());
    set_message_boxes(boxes);
    std::vector<bool> answers;
    end_as("ZENITY_OK", "");
    ask_yes_no_then(MessageLevel::Info, "Replace folder", "-x", [&](bool yes) { answers.push_back(yes); });
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_FALSE(take_window_message());
    end_as("255", "");
    ask_yes_no_then(MessageLevel::Info, "Replace folder", "the question", [&](bool yes) { answers.push_back(yes); });
    EXPECT_EQ(answers, std::vector<bool>{true});
    std::optional<WindowMessage> asked = take_window_message();
    set_message_boxes(nullptr);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title, "Replace folder");
    EXPECT_EQ(asked->text, "the question");
    ASSERT_TRUE(asked->answered);
    asked->answered(false);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

// A box opened on the thread the window shell lent its window to is modal to that window, whose
// events are handled while the box is open: the box, held open until the handling has seen it
// start, answers as it ended.
TEST_F(FakeProgram, ABoxOnTheLendingThreadIsModalToTheWindowHandledWhileItIsOpen) {
    std::ofstream(dir_ / "hold").flush();
    end_as("ZENITY_OK", "");
    testing::DialogWindowDouble window;
    std::vector<std::string> seen_while_handled;
    window.on_handling = [&] {
        seen_while_handled = arguments();
        std::ofstream(dir_ / "release").flush();
    };
    const testing::LentDialogWindow lent(window.lend(4242));
    ZenityMessageBoxes boxes(program_.string());
    EXPECT_EQ(boxes.ask(MessageLevel::Info, "Replace folder", "-x"), YesNoAnswer::Yes);
    EXPECT_EQ(window.handled, 1);
    EXPECT_EQ(seen_while_handled,
              (std::vector<std::string>{"--question", "--icon-name=dialog-information", "--no-markup",
                                        "--title=Replace folder", "--text=-x", "--modal", "--attach=4242"}));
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

// The text with every run of blanks made one blank: a box may show a run of blanks shortened.
std::string blanks_joined(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

// What every shown text must be: within the box's limits, and either the text itself or pieces of
// it in their order (blanks aside), the first its start and the last its end.
void expect_fitted(const std::string& text, const std::string& shown, const std::string& what,
                   const MessageBoxFont& font) {
    EXPECT_TRUE(is_valid_utf8(shown)) << what;
    EXPECT_LE(characters(shown), kMessageBoxTextLimit) << what;
    EXPECT_LE(message_box_rows(shown, font), kMessageBoxRows) << what;
    EXPECT_LE(message_box_longest_run(shown, font), kMessageBoxLongestRunWidth) << what;
    EXPECT_EQ(shown.find("\u200b"), std::string::npos) << what;
    const std::string joined_text = blanks_joined(text);
    std::vector<std::string> pieces = kept_pieces(shown);
    for (std::string& piece : pieces) piece = blanks_joined(piece);
    EXPECT_EQ(joined_text.rfind(pieces.front(), 0), 0u) << what;
    EXPECT_TRUE(joined_text.ends_with(pieces.back())) << what;
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        at = joined_text.find(piece, at);
        ASSERT_NE(at, std::string::npos) << what << ": not a piece of the text: " << piece;
        at += piece.size();
    }
}

// Widths a test can count: every character 10 pixels wide, a blank 4.
class CountedFont final : public MessageBoxFont {
public:
    int advance(char32_t c) const override { return c == ' ' ? 4 : 10; }
};
constexpr std::size_t kLongestRunCharacters = kMessageBoxLongestRunWidth / 10;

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

// The rules, in a font whose widths the cases can count.
TEST(MessageBoxText, ShownTextIsTheTextOrItsPiecesInOrderWithinTheBoxLimits) {
    const CountedFont font;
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
        {"every row", repeat(kMessageBoxRows - 1, [](std::size_t i) { return std::to_string(i) + "\n"; }) + "end",
         false, ""},
        {"one row too many", repeat(kMessageBoxRows + 1, [](std::size_t i) { return std::to_string(i) + "\n"; }), true,
         ""},
        {"one run at the widest", std::string(kLongestRunCharacters, 'a'), false, ""},
        {"one run one character wider", std::string(kLongestRunCharacters + 1, 'a'), true, ""},
        {"a run of two-byte characters", repeat(kLongestRunCharacters + 1, [&](std::size_t) { return two_bytes; }),
         true, ""},
        {"a path with a folder name too wide to break", "/data/" + std::string(200, 'x') + "/grids/a.tif", true,
         "/grids/a.tif"},
        {"no break between numbers or before a dot",
         repeat(30, [](std::size_t i) { return "v" + std::to_string(i) + "/2/.a"; }), true, ""},
        // As Pango breaks: "/" after a blank stays with the word before it, "." after "/" with the
        // "/", and a hyphen after a hyphen with the hyphen.
        {"a hidden folder's path after a blank", "file /." + std::string(kLongestRunCharacters - 2, 'x'), true, ""},
        {"a hyphen after a hyphen", std::string(kLongestRunCharacters - 1, 'a') + "--b", true, ""},
        {"a run that fits after a blank", "file " + std::string(kLongestRunCharacters, 'x'), false, ""},
        // The box never breaks inside a run of blanks, nor before one.
        {"blanks after a word", "1 |" + std::string(1000, ' ') + "^\nexpected '='", true, "^\nexpected '='"},
        {"blanks that start a line", "column 1001\n" + std::string(1000, ' ') + "^", true, "column 1001\n"},
        {"blanks between words that fit", "a" + std::string(250, ' ') + "b", false, ""},
        {"characters stay whole at a cut",
         repeat(3000, [&](std::size_t i) { return (i % 3 == 0 ? three_bytes : " ") + two_bytes; }), true, ""},
        {"50,000 characters, the path first", long_error(kMissingGrid + "\n", "saw the end"), true, kMissingGrid},
        {"50,000 characters, the path last", long_error("TOML parse error\n", kMissingGrid), true, kMissingGrid},
    };
    for (const auto& c : cases) {
        const std::string shown = fit_message_box_text(c.text, font, kFallbackScreen);
        expect_fitted(c.text, shown, c.what, font);
        EXPECT_EQ(shown != c.text, c.cut) << c.what;
        EXPECT_NE(shown.find(c.kept), std::string::npos) << c.what;
    }
}

// A run of blanks is shortened to what fits, and keeps one blank where the box may break; a word
// too wide by itself keeps its start and end.
TEST(MessageBoxText, BlanksAreShortenedAndAWordTooWideKeepsItsEnds) {
    const CountedFont font;
    const std::string marker = fit_message_box_text("1 |" + std::string(1000, ' ') + "^", font, kFallbackScreen);
    // "1 " is a piece of its own; "|" and its blanks one the box cannot break.
    EXPECT_EQ(marker, "1 |" + std::string((kMessageBoxLongestRunWidth - 10) / 4, ' ') + "^");
    const std::string word = std::string(100, 'a') + std::string(100, 'z');
    const std::string shown = fit_message_box_text(word + std::string(50, ' ') + "next", font, kFallbackScreen);
    ASSERT_NE(shown.find("z "), std::string::npos) << shown;
    const std::string cut_word = shown.substr(0, shown.find("z ") + 1);
    EXPECT_NE(cut_word.find("a\u2026z"), std::string::npos) << shown;
    EXPECT_TRUE(cut_word.starts_with("aaaa") && cut_word.ends_with("zzzz")) << shown;
    EXPECT_TRUE(shown.ends_with(" next")) << shown;
    // Cut no more than needed.
    EXPECT_LE(message_box_longest_run(shown, font), kMessageBoxLongestRunWidth);
    EXPECT_GT(message_box_longest_run(shown, font), kMessageBoxLongestRunWidth - 20);
}

std::string path_of(std::size_t length, std::string_view folder, std::string_view name_piece) {
    std::string path(folder);
    while (path.size() + 11 < length) path += name_piece;
    path.resize(length - 11);
    return path + "refused.tif";
}

// Real texts in the desktop's font: the TOML reader's own error for a line with a 50,000-character
// key, and refused grids at paths of 150 and 300 characters with and without a "/" to break at.
TEST(MessageBoxText, RealTextsInTheDesktopFont) {
    const MessageBoxFont& font = message_box_font();
    const auto parsed = project_file::parse_project_file(std::string(50'000, 'k') + "\n");
    const auto* error = std::get_if<project_file::ProjectFileError>(&parsed);
    ASSERT_NE(error, nullptr);
    const std::string diagnostic = error->diagnostic();
    const std::string toml_error =
        "There was a problem loading the project: Error reconstructing data from project file: " + diagnostic;
    // The reader marks the column after the key: a run of 50,000 blanks the box cannot break.
    ASSERT_NE(diagnostic.find("  | " + std::string(50'000, ' ') + "^\n"), std::string::npos);
    {
        const std::string shown = fit_message_box_text(toml_error, font, kFallbackScreen);
        expect_fitted(toml_error, shown, "the TOML error", font);
        EXPECT_NE(shown.find("TOML parse error at line 1, column 50001\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\n1 | kkk"), std::string::npos) << shown;
        EXPECT_NE(shown.find("kkk\n  | "), std::string::npos) << shown;
        // The marker stays on its line, after the blanks that fit.
        EXPECT_NE(shown.find(std::string(100, ' ') + "^\nError while parsing key-value pair: expected '='"),
                  std::string::npos)
            << shown;
        EXPECT_TRUE(shown.ends_with("(bytes 50000..50000)"));
    }
    const struct {
        const char* what;
        std::string path;
        bool whole;
    } paths[] = {
        {"150 characters, the file name without a break", path_of(150, "/home/surveyor/", "without_any_blank_"), true},
        {"150 characters with a \"/\" every 30", path_of(150, "/home", "/seafloor_survey_north_olinda"), true},
        {"300 characters, the file name without a break", path_of(300, "/home/surveyor/", "without_any_blank_"), false},
        {"300 characters with a \"/\" every 30", path_of(300, "/home", "/seafloor_survey_north_olinda"), true},
    };
    for (const auto& c : paths) {
        ASSERT_EQ(c.path.size(), c.what[0] == '1' ? 150u : 300u);
        const std::string text = "Tiff file could not be loaded:\n\"" + c.path + "\": not a TIFF file";
        const std::string shown = fit_message_box_text(text, font, kFallbackScreen);
        expect_fitted(text, shown, c.what, font);
        EXPECT_EQ(shown == text, c.whole) << c.what << ": " << shown;
        if (c.whole) continue;
        // Cut in the middle: where it is and what it is called stay.
        EXPECT_NE(shown.find("\"/home/surveyor/without_any_blank_"), std::string::npos) << shown;
        EXPECT_NE(shown.find("refused.tif\": not a TIFF file"), std::string::npos) << shown;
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

// Real zenity boxes on a private X server with a 1280 x 900 screen, and screens larger and smaller
// (skipped where Xvfb or zenity is not installed): every box shows, and lies within the screen with
// its buttons, whatever its text and whatever the locale the program runs under; the save question
// answers as the user ended it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controllers/project_records/project_record.h"
#include "gui/file_handlers.h"
#include "platform/dialogs.h"
#include "support/in_memory_state.h"
#include "support/run_child.h"
#include "support/scripted_platform.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, ...) clash with names of ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quorlith::platform {
namespace {

using namespace std::chrono_literals;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

// The mapped top-level window with this title, or none.
std::optional<std::pair<Window, Geometry>> find_window(Display* display, const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<std::pair<Window, Geometry>> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (!XFetchName(display, children[i], &name) || !name) continue;
        const bool same = title == name;
        XFree(name);
        XWindowAttributes a;
        if (same && XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
            found = std::pair{children[i], Geometry{a.x, a.y, a.width, a.height}};
    }
    if (children) XFree(children);
    return found;
}

// Waits until the window is mapped and keeps its size over a few looks (the box lays its text
// out after it first shows); none when it never shows, or when the box's program ended first.
std::optional<std::pair<Window, Geometry>> settled_window(Display* display, const std::string& title,
                                                          const std::atomic<bool>& ended) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    std::optional<std::pair<Window, Geometry>> last;
    int same = 0;
    while (std::chrono::steady_clock::now() < until && same < 5 && !ended) {
        auto now = find_window(display, title);
        same = now && last && now->second == last->second ? same + 1 : 0;
        last = now;
        std::this_thread::sleep_for(50ms);
    }
    return same >= 5 ? last : std::nullopt;
}

// What the window manager sends when the user closes a window.
void close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Sets a variable for the scope's lifetime.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string long_path() {
    std::string path = "/home/surveyor/projects";
    for (int i = 0; path.size() < 240; ++i) path += "/seafloor_survey_2023-" + std::to_string(i) + "_north_olinda";
    path += "/grids/";
    return path + std::string(300 - path.size() - 4, 'g') + ".tif";
}

// The arguments of our child process running `program`, read from /proc while it runs; none when
// there is no such child.
std::optional<std::vector<std::string>> child_arguments(const std::string& program) {
    const std::string parent = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold blanks and brackets, the fields after the
        // last ")" do not.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        std::string state, ppid;
        fields >> state >> ppid;
        if (ppid != parent) continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
        if (!args.empty() && std::filesystem::path(args[0]).filename() == program) return args;
    }
    return std::nullopt;
}

struct ShownBox {
    Geometry geometry;
    std::vector<std::string> arguments; // zenity's, as it runs
};

// Shows the box on the real zenity and closes it once it has settled; none when it never showed.
std::optional<ShownBox> show_and_close(Display* display, MessageLevel level, const std::string& title,
                                       const std::string& text) {
    ZenityMessageBoxes boxes;
    std::atomic<bool> ended{false};
    std::thread shown([&] {
        boxes.show(level, title, text);
        ended = true;
    });
    const auto window = settled_window(display, title, ended);
    std::optional<ShownBox> out;
    if (window) out = ShownBox{window->second, child_arguments("zenity").value_or(std::vector<std::string>{})};
    if (window) close_window(display, window->first);
    shown.join();
    return out;
}

void expect_on_screen(const Geometry& g, MessageBoxScreen screen = kFallbackScreen) {
    EXPECT_GE(g.x, 0);
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.x + g.width, screen.width) << g.width;
    EXPECT_LE(g.y + g.height, screen.height) << g.height;
}

// The TOML reader's own error for a line with a 50,000-character key, as a failed load shows it.
std::string toml_error_text() {
    const auto parsed = project_file::parse_project_file(std::string(50'000, 'k') + "\n");
    const auto* error = std::get_if<project_file::ProjectFileError>(&parsed);
    if (!error) return "";
    return "There was a problem loading the project: Error reconstructing data from project file: " +
           error->diagnostic();
}

// The box of a refused grid at a path of `length` characters whose file name (250 characters at
// most, as file systems allow 255) has no place to break, as the grid's opening shows it, with the
// path; an empty text when the file could not be made.
std::pair<std::string, std::string> refused_grid_text(std::size_t length) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quorlith boxes " + std::to_string(::getpid()));
    const std::size_t name_length = std::min<std::size_t>(length - dir.string().size() - 1, 250);
    std::filesystem::path folder = dir;
    if (dir.string().size() + 1 + name_length < length)
        folder /= std::string(length - dir.string().size() - 2 - name_length, 's');
    std::filesystem::create_directories(folder);
    std::string name;
    while (name.size() < name_length - 11) name += "without_any_blank_";
    name.resize(name_length - 11);
    const std::filesystem::path refused = folder / (name + "refused.tif");
    std::ofstream(refused) << "not a TIFF file";
    if (!std::filesystem::is_regular_file(refused)) return {refused.string(), ""};
    std::string text;
    {
        testing::ScopedScriptedPlatform platform;
        AppState state = testing::in_memory_app_state();
        file_handlers::load_grid_file(state, refused);
        if (platform.boxes->boxes.size() == 1) text = platform.boxes->boxes[0].text;
    }
    std::filesystem::remove_all(dir);
    return {refused.string(), text};
}

TEST(MessageBoxOnScreen, EveryBoxShowsWithinA1280By900Screen) {
    if (!std::filesystem::exists("/usr/bin/zenity")) GTEST_SKIP() << "no zenity";
    testing::Xvfb xvfb("1280x900x24");
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    const std::string path = long_path();
    std::string long_text = "There was a problem loading the project: Error reconstructing data from project file: "
                            "TOML parse error at \"" + path + "\"\n";
    for (int line = 0; long_text.size() < 30'000; ++line)
        long_text += "line " + std::to_string(line) + ": expected a value, saw something else entirely\n";
    long_text += std::string(50'000 - long_text.size(), 'W');
    const struct {
        const char* title;
        std::string text;
        std::optional<std::string> lc_all;
    } cases[] = {
        {"Could not load file", "Tiff file could not be loaded:\n\"" + path + "\": not a TIFF file", std::nullopt},
        {"Failed to load project", long_text, std::nullopt},
        // zenity refuses any text that is not ASCII under this locale when run as it is.
        {"Kartenfehler", "Die Datei \"/data/caf\u00e9/olinda.tif\" fehlt \u2026", "C"},
        {"POSIX", "\u00e9" + std::string(3000, 'x'), "POSIX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ScopedVariable locale("LC_ALL", c.lc_all);
        const auto box = show_and_close(display, MessageLevel::Error, c.title, c.text);
        ASSERT_TRUE(box) << "the box did not show";
        expect_on_screen(box->geometry);
    }
    XCloseDisplay(display);
}

// The real producers' texts: the TOML reader's own error for a line with a 50,000-character key
// (a column marker after 50,000 blanks) as a failed load shows it, and the refused grid at a
// 150-character path whose file name has no place to break. Each box lies within the screen, and
// zenity gets the refused grid's path whole.
TEST(MessageBoxOnScreen, RealLongTextsFitAndKeepThePathWhole) {
    if (!std::filesystem::exists("/usr/bin/zenity")) GTEST_SKIP() << "no zenity";
    testing::Xvfb xvfb("1280x900x24");
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    const std::string toml_error = toml_error_text();
    ASSERT_FALSE(toml_error.empty());
    const auto [refused, refused_text] = refused_grid_text(150);
    ASSERT_EQ(refused.size(), 150u);
    ASSERT_FALSE(refused_text.empty());

    const struct {
        const char* title;
        MessageLevel level;
        std::string text;
        std::string whole; // in zenity's arguments
    } cases[] = {
        {"Failed to load project", MessageLevel::Error, toml_error, "TOML parse error at line 1, column 50001"},
        {"Could not load file", MessageLevel::Warning, refused_text, "\"" + refused + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto box = show_and_close(display, c.level, c.title, c.text);
        ASSERT_TRUE(box) << "the box did not show";
        expect_on_screen(box->geometry);
        ASSERT_FALSE(box->arguments.empty()) << "zenity's arguments were not found";
        const std::string& shown = box->arguments.back();
        EXPECT_NE(shown.find(c.whole), std::string::npos) << shown;
    }
    XCloseDisplay(display);
}

// The limits follow the screen of the display the box appears on: a refused grid at a 300-character
// path without a break, cut on a 1280 x 900 screen, is shown whole on a larger one; one at a
// 150-character path, whole at 1280 x 900, is cut on a smaller one; every box lies within its
// screen. Where no display can be opened the limits are the 1280 x 900 screen's.
TEST(MessageBoxOnScreen, TheLimitsFollowTheScreenOfTheDisplay) {
    if (!std::filesystem::exists("/usr/bin/zenity")) GTEST_SKIP() << "no zenity";
    const std::string toml_error = toml_error_text();
    ASSERT_FALSE(toml_error.empty());
    const auto [path_300, refused_300] = refused_grid_text(300);
    const auto [path_150, refused_150] = refused_grid_text(150);
    ASSERT_FALSE(refused_300.empty() || refused_150.empty());
    ASSERT_EQ(path_300.size(), 300u);
    const struct {
        const char* xvfb;
        MessageBoxScreen screen;
        std::string title;
        std::string text;
        std::string path;
        bool whole; // the path in zenity's arguments
    } cases[] = {
        {"2560x1440x24", {2560, 1440}, "Could not load file", refused_300, path_300, true},
        {"800x600x24", {800, 600}, "Could not load file", refused_150, path_150, false},
        {"800x600x24", {800, 600}, "Failed to load project", toml_error, "TOML parse error at line 1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xvfb) + " " + c.title + " " + std::to_string(c.path.size()));
        testing::Xvfb xvfb(c.xvfb);
        if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
        EXPECT_EQ(display_screen(), c.screen);
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const auto box = show_and_close(display, MessageLevel::Warning, c.title, c.text);
        XCloseDisplay(display);
        ASSERT_TRUE(box) << "the box did not show";
        expect_on_screen(box->geometry, c.screen);
        ASSERT_FALSE(box->arguments.empty()) << "zenity's arguments were not found";
        const std::string& shown = box->arguments.back();
        EXPECT_EQ(shown.find(c.path) != std::string::npos, c.whole) << shown;
    }
    for (const char* nowhere : {"", ":65000"}) {
        SCOPED_TRACE(std::string("DISPLAY=") + nowhere);
        const ScopedVariable no_display("DISPLAY", *nowhere ? std::optional<std::string>(nowhere) : std::nullopt);
        EXPECT_EQ(display_screen(), std::nullopt);
        EXPECT_EQ(message_box_screen(), kFallbackScreen);
    }
}

// The box is as wide as the measure in the desktop's font says: the widest piece it cannot break
// and the icon and margins beside it.
TEST(MessageBoxOnScreen, TheBoxIsAsWideAsItsWidestPieceMeasured) {
    if (!std::filesystem::exists("/usr/bin/zenity")) GTEST_SKIP() << "no zenity";
    testing::Xvfb xvfb("1280x900x24");
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    constexpr int kBeside = 96; // an error box's icon and margins
    const std::string texts[] = {
        std::string(60, 'W'),
        "Tiff file could not be loaded:\n\"/home/surveyor/olinda_survey_without_any_blank_in_its_name_"
        "refused_by_the_reader_of_grids_in_2023.tif\": not a TIFF file",
        "Die Datei \"/daten/\u00c4rger_\u00fcber_Stra\u00dfe_und_Meeresboden_Vermessung_Nord_und_S\u00fcd_"
        "Kieler_Bucht_2023_bis_2024.tif\" fehlt",
        "1 |" + std::string(200, ' ') + "^",
        // No break before "/" after a blank, nor before "." after "/": "at" is part of the piece.
        "The grid is missing: no file at /.olinda_survey_without_any_blank_in_its_name_refused_by_the_reader_of_"
        "grids_in_2023_and_2024.tif",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const int run = message_box_longest_run(text);
        ASSERT_GT(run, 600) << "wider than the box's usual width, so the piece decides";
        const auto box = show_and_close(display, MessageLevel::Error, "Measured", text);
        ASSERT_TRUE(box) << "the box did not show";
        EXPECT_NEAR(box->geometry.width - kBeside, run, 4);
    }
    XCloseDisplay(display);
}

// The save question on the real zenity: the user's way of ending it decides the answer. Return
// takes the focused Save; Shift+Tab moves the focus to Cancel, and again to Don't Save; Escape
// and the window's close button are Cancel; a zenity without a display shows nothing.
TEST(MessageBoxOnScreen, SaveQuestionAnswersAsTheUserEndedIt) {
    if (!std::filesystem::exists("/usr/bin/zenity")) GTEST_SKIP() << "no zenity";
    if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "no xdotool";
    testing::Xvfb xvfb("1280x900x24");
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::string title = "Save project before closing?";
    const auto keys = [](std::vector<std::string> names) {
        return [names](Display* d, Window w) {
            std::vector<std::string> argv{"xdotool", "windowfocus", "--sync", std::to_string(w), "key"};
            argv.insert(argv.end(), names.begin(), names.end());
            XFlush(d);
            EXPECT_EQ(testing::run_child(argv), 0);
        };
    };
    const struct {
        const char* what;
        std::function<void(Display*, Window)> end;
        SaveAnswer answer;
    } cases[] = {
        {"Return", keys({"Return"}), SaveAnswer::Save},
        {"Shift+Tab, Return", keys({"shift+Tab", "Return"}), SaveAnswer::Cancel},
        {"Shift+Tab twice, Return", keys({"shift+Tab", "shift+Tab", "Return"}), SaveAnswer::DontSave},
        {"Escape", keys({"Escape"}), SaveAnswer::Cancel},
        {"the window's close button", close_window, SaveAnswer::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZenityMessageBoxes boxes;
        std::atomic<bool> ended{false};
        std::optional<SaveAnswer> answer;
        std::thread asked([&] {
            answer = boxes.ask_save(MessageLevel::Info, title, "Do you want to save the project before closing?");
            ended = true;
        });
        const auto window = settled_window(display, title, ended);
        if (window) c.end(display, window->first);
        // A box that took no answer would keep the thread waiting: close it.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
        if (!ended)
            if (const auto still = find_window(display, title)) close_window(display, still->first);
        asked.join();
        ASSERT_TRUE(window) << "the box did not show";
        EXPECT_EQ(answer, c.answer);
    }
    {
        SCOPED_TRACE("no display");
        const ScopedVariable no_display("DISPLAY", std::nullopt);
        const ScopedVariable no_wayland("WAYLAND_DISPLAY", std::nullopt);
        EXPECT_EQ(ZenityMessageBoxes().ask_save(MessageLevel::Info, title, "nowhere to show"), SaveAnswer::NotShown);
    }
    XCloseDisplay(display);
}

} // namespace
} // namespace quorlith::platform

// Real zenity boxes on a private X server with a 1280 x 900 screen (skipped where Xvfb or zenity
// is not installed): every box shows, and lies within the screen with its buttons, whatever its
// text and whatever the locale the program runs under.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/dialogs.h"
#include "support/xvfb.h"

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
        ZenityMessageBoxes boxes;
        std::atomic<bool> ended{false};
        std::thread shown([&] {
            boxes.show(MessageLevel::Error, c.title, c.text);
            ended = true;
        });
        const auto window = settled_window(display, c.title, ended);
        if (window) close_window(display, window->first);
        shown.join();
        ASSERT_TRUE(window) << "the box did not show";
        const Geometry g = window->second;
        EXPECT_GE(g.x, 0);
        EXPECT_GE(g.y, 0);
        EXPECT_LE(g.x + g.width, 1280) << g.width;
        EXPECT_LE(g.y + g.height, 900) << g.height;
    }
    XCloseDisplay(display);
}

} // namespace
} // namespace quorlith::platform

#pragma once
// When and where the X server says each button event of the window happened. Xlib reads events
// from the connection whenever it waits for anything, and GLFW hands a batch of them to its
// callbacks only afterwards, with no time or position: those are taken here as Xlib reads them.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "setup/mouse_buttons.h"

struct GLFWwindow;

namespace quorlith {

// GLFW's number of an X button (Button1 is 1), or -1 for the wheel buttons 4 to 7 and buttons
// GLFW does not report.
int glfw_button_of_x_button(unsigned x_button);

// Stamps of button events in the order they were read, taken by the callbacks that GLFW makes for
// the same events in the same order. An event GLFW drops without a callback leaves its stamp
// behind, and the next callback skips it; a callback with no stamp of its kind (an event made up
// by a test) takes none and leaves the others for the events they belong to.
class ButtonStampQueue {
public:
    static constexpr std::size_t kMaxStamps = 256; // the oldest go when callbacks never take them
    void add(int button, bool pressed, ButtonStamp stamp);
    std::optional<ButtonStamp> take(int button, bool pressed);
    std::size_t size() const { return stamps_.size(); }

private:
    struct Entry {
        int button;
        bool pressed;
        ButtonStamp stamp;
    };
    std::deque<Entry> stamps_;
};

// Records the stamps of the window's button events as Xlib reads them from the connection, for as
// long as it lives. One at a time per process; GUI thread only, except that Xlib may record from
// any thread that reads the connection.
class XButtonStamps {
public:
    // Records nothing when the window is not an X window.
    explicit XButtonStamps(GLFWwindow* window);
    ~XButtonStamps();
    XButtonStamps(const XButtonStamps&) = delete;
    XButtonStamps& operator=(const XButtonStamps&) = delete;

    // The stamp of the next event that reached GLFW's callback as this button's press or release.
    std::optional<ButtonStamp> take(int button, bool pressed);

private:
    friend struct XButtonStampsHook;
    void record(unsigned long window, unsigned x_button, bool pressed, ButtonStamp stamp);

    void* display_ = nullptr;
    unsigned long window_ = 0;
    std::mutex mutex_;
    ButtonStampQueue queue_;
};

} // namespace quorlith

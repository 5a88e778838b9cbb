#include "setup/x_button_stamps.h"

#include <algorithm>
#include <atomic>

#include <X11/Xlib.h>
#include <X11/Xlibint.h> // XESetWireToEvent
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's native access, declared here: its header glfw3native.h wants the XRandR headers too.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace quorlith {

int glfw_button_of_x_button(unsigned x_button) {
    switch (x_button) {
    case Button1: return GLFW_MOUSE_BUTTON_LEFT;
    case Button2: return GLFW_MOUSE_BUTTON_MIDDLE;
    case Button3: return GLFW_MOUSE_BUTTON_RIGHT;
    default: break;
    }
    // 4 to 7 turn the wheel; from 8 on GLFW counts on from its fourth button.
    if (x_button < 8) return -1;
    const unsigned button = x_button - 8 + GLFW_MOUSE_BUTTON_4;
    return button <= GLFW_MOUSE_BUTTON_LAST ? static_cast<int>(button) : -1;
}

void ButtonStampQueue::add(int button, bool pressed, ButtonStamp stamp) {
    if (stamps_.size() == kMaxStamps) stamps_.pop_front();
    stamps_.push_back({button, pressed, stamp});
}

std::optional<ButtonStamp> ButtonStampQueue::take(int button, bool pressed) {
    const auto match = std::find_if(stamps_.begin(), stamps_.end(),
                                    [&](const Entry& e) { return e.button == button && e.pressed == pressed; });
    if (match == stamps_.end()) return std::nullopt;
    const ButtonStamp stamp = match->stamp;
    stamps_.erase(stamps_.begin(), match + 1);
    return stamp;
}

// Xlib turns each event read from the wire into an XEvent through a table of converters per event
// type; ours runs the one it replaced and notes the button events. It runs with the display locked
// and must not call Xlib.
struct XButtonStampsHook {
    using Converter = Bool (*)(Display*, XEvent*, xEvent*);
    static inline std::atomic<XButtonStamps*> active{nullptr};
    static inline Converter previous_press = nullptr;
    static inline Converter previous_release = nullptr;

    static Bool convert(Display* display, XEvent* event, xEvent* wire) {
        const bool pressed = (wire->u.u.type & 0x7f) == ButtonPress;
        const Converter previous = pressed ? previous_press : previous_release;
        const Bool kept = previous(display, event, wire);
        XButtonStamps* stamps = active.load();
        if (kept && stamps && stamps->display_ == display) {
            const XButtonEvent& b = event->xbutton;
            stamps->record(
                b.window, b.button, pressed,
                ButtonStamp{static_cast<std::uint32_t>(b.time), static_cast<float>(b.x), static_cast<float>(b.y)});
        }
        return kept;
    }
};

XButtonStamps::XButtonStamps(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    if (!display || !window || XButtonStampsHook::active.load()) return;
    display_ = display;
    window_ = glfwGetX11Window(window);
    // Locked, so that no thread reads an event between the swap and the note of what it replaced.
    XLockDisplay(display);
    XButtonStampsHook::previous_press = XESetWireToEvent(display, ButtonPress, XButtonStampsHook::convert);
    XButtonStampsHook::previous_release = XESetWireToEvent(display, ButtonRelease, XButtonStampsHook::convert);
    XButtonStampsHook::active = this;
    XUnlockDisplay(display);
}

XButtonStamps::~XButtonStamps() {
    if (!display_ || XButtonStampsHook::active.load() != this) return;
    auto* display = static_cast<Display*>(display_);
    XLockDisplay(display);
    XButtonStampsHook::active = nullptr;
    // Put back what was there, unless someone has put theirs over ours since: ours then passes
    // everything on as it is.
    const auto restore = [&](int type, XButtonStampsHook::Converter previous) {
        const auto current = XESetWireToEvent(display, type, previous);
        if (current != XButtonStampsHook::convert) XESetWireToEvent(display, type, current);
    };
    restore(ButtonPress, XButtonStampsHook::previous_press);
    restore(ButtonRelease, XButtonStampsHook::previous_release);
    XUnlockDisplay(display);
}

std::optional<ButtonStamp> XButtonStamps::take(int button, bool pressed) {
    std::lock_guard lock(mutex_);
    return queue_.take(button, pressed);
}

void XButtonStamps::record(unsigned long window, unsigned x_button, bool pressed, ButtonStamp stamp) {
    if (window != window_) return;
    const int button = glfw_button_of_x_button(x_button);
    if (button < 0) return;
    try {
        std::lock_guard lock(mutex_);
        queue_.add(button, pressed, stamp);
    } catch (...) {
        // Nothing may leave into Xlib; the press then counts by the toolkit's own rule.
    }
}

} // namespace quorlith

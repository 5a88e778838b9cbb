#pragma once
// Mouse buttons as the window system reports them, for a toolkit that reads once a frame whether a
// button is down. Presses and releases that arrive together (clicks while frames are slow) reach it
// one per frame, each where it happened, and a second press counts as a double click by when and
// where the presses happened, not by when they were handled. GUI thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

struct ImGuiIO;

namespace quorlith {

// When and where a button event happened, as the window system stamped it.
struct ButtonStamp {
    std::uint32_t time_ms; // the window system's clock: milliseconds, wrapping at 2^32
    float x, y;            // in the window, in the toolkit's mouse units
};

class MouseButtons {
public:
    // From the button callback: a press or a release, with its stamp where the window system gave
    // one. One that repeats the button's last state is ignored.
    void button(int button, bool pressed, std::optional<ButtonStamp> stamp);
    // After the back-end's new frame, before the toolkit's: sets this frame's state of each button,
    // and the pointer where a press or release fed in it happened.
    void begin_frame(ImGuiIO& io);
    // Presses or releases wait for later frames.
    bool pending() const;

private:
    struct Change {
        bool pressed;
        std::optional<ButtonStamp> stamp;
    };
    static constexpr int kButtons = 5;
    std::array<std::deque<Change>, kButtons> queued_;
    std::array<bool, kButtons> down_{};
    // The last press, if it came with a stamp.
    std::array<std::optional<ButtonStamp>, kButtons> last_press_;
};

} // namespace quorlith

#pragma once
// Mouse buttons as the window system reports them, for a toolkit that reads once a frame whether a
// button is down. Presses and releases that arrive together (a double click while frames are slow)
// reach it one per frame, and a second press counts as a double click by when the presses came,
// not by how long the frames between them took. GUI thread only.

#include <array>
#include <deque>
#include <optional>

struct ImGuiIO;

namespace quorlith {

class MouseButtons {
public:
    // From the button callback: a press or a release at `seconds` on a steady clock. One that
    // repeats the button's last state is ignored.
    void button(int button, bool pressed, double seconds);
    // After the back-end's new frame, before the toolkit's: sets this frame's state of each button.
    void begin_frame(ImGuiIO& io);
    // Presses or releases wait for later frames.
    bool pending() const;

private:
    struct Change {
        bool pressed;
        double seconds;
    };
    static constexpr int kButtons = 5;
    std::array<std::deque<Change>, kButtons> queued_;
    std::array<bool, kButtons> down_{};
    // When the last press came.
    std::array<std::optional<double>, kButtons> last_press_;
};

} // namespace quorlith

#pragma once
// Keys as the window system reports them, for a toolkit that keeps only whether a key is down. A
// key pressed and released again before the next frame (Return typed while frames are slow, or
// both events in one batch) would never be seen down: it is held down through the next frame and
// goes up after it. GUI thread only.

#include <vector>

struct ImGuiIO;

namespace quorlith {

class HeldKeys {
public:
    // From the key callback, after the toolkit's own: a press or a release (repeats aside).
    void key(int glfw_key, bool pressed);
    // Before the toolkit's new frame: the keys released unseen are down for this frame.
    void begin_frame(ImGuiIO& io);
    // After the toolkit's render: they go up again. True when there were any, so that their
    // release gets a frame of its own.
    bool end_frame(ImGuiIO& io);

private:
    std::vector<int> pressed_since_frame_;
    std::vector<int> released_unseen_;
    std::vector<int> held_;
};

} // namespace quorlith

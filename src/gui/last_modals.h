#pragma once
// Modal windows begun after every other window of the frame. In the frame a modal first shows,
// the toolkit does not count it as shown yet, and a window that first shows after it in that
// frame (a tooltip under the resting pointer, a map window just made) has nothing to be put
// behind: the toolkit's assertion ends the program. GUI thread only.

#include <functional>

namespace quorlith::gui {

// Draws its modal (or closes it) through `show` in every frame while it lives.
class LastModal {
public:
    explicit LastModal(std::function<void()> show);
    ~LastModal();
    LastModal(const LastModal&) = delete;
    LastModal& operator=(const LastModal&) = delete;

private:
    friend void show_last_modals();
    std::function<void()> show_;
};

// Draws every live LastModal in the order made. Called once a frame after every other window was
// begun, before the save questions, which wait while another popup is open.
void show_last_modals();

} // namespace quorlith::gui

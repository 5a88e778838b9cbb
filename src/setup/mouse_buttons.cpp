#include "setup/mouse_buttons.h"

#include <imgui.h>

namespace quorlith {

void MouseButtons::button(int button, bool pressed, double seconds) {
    if (button < 0 || button >= kButtons) return;
    auto& queue = queued_[static_cast<std::size_t>(button)];
    const bool last = queue.empty() ? down_[static_cast<std::size_t>(button)] : queue.back().pressed;
    if (pressed != last) queue.push_back({pressed, seconds});
}

void MouseButtons::begin_frame(ImGuiIO& io) {
    for (std::size_t b = 0; b < kButtons; ++b) {
        auto& queue = queued_[b];
        if (!queue.empty()) {
            const Change change = queue.front();
            queue.pop_front();
            down_[b] = change.pressed;
            if (change.pressed) {
                // The toolkit counts a press as a repeated click when it comes within its double-click
                // time of the last one by frame time; the click time it compares with is set so that it
                // decides by the time of the presses. The next frame's time is the current one plus its delta.
                const bool repeated = last_press_[b] && change.seconds - *last_press_[b] < io.MouseDoubleClickTime;
                io.MouseClickedTime[b] = repeated ? ImGui::GetTime() + static_cast<double>(io.DeltaTime)
                                                  : -2.0 * static_cast<double>(io.MouseDoubleClickTime);
                last_press_[b] = change.seconds;
            }
        }
        io.MouseDown[b] = down_[b];
    }
}

bool MouseButtons::pending() const {
    for (const auto& queue : queued_)
        if (!queue.empty()) return true;
    return false;
}

} // namespace quorlith

#include "setup/mouse_buttons.h"

#include <imgui.h>

namespace quorlith {
namespace {

// Whether `press` repeats `last` by the toolkit's double-click time and distance.
bool repeats(const ButtonStamp& last, const ButtonStamp& press, const ImGuiIO& io) {
    // The clock wraps: the difference modulo 2^32, read as signed, is right across the wrap.
    const auto elapsed_ms = static_cast<std::int32_t>(press.time_ms - last.time_ms);
    const float dx = press.x - last.x, dy = press.y - last.y;
    return elapsed_ms >= 0 && static_cast<double>(elapsed_ms) < 1000.0 * static_cast<double>(io.MouseDoubleClickTime) &&
           dx * dx + dy * dy < io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist;
}

} // namespace

void MouseButtons::button(int button, bool pressed, std::optional<ButtonStamp> stamp) {
    if (button < 0 || button >= kButtons) return;
    auto& queue = queued_[static_cast<std::size_t>(button)];
    const bool last = queue.empty() ? down_[static_cast<std::size_t>(button)] : queue.back().pressed;
    if (pressed != last) queue.push_back({pressed, stamp});
}

void MouseButtons::begin_frame(ImGuiIO& io) {
    std::array<std::optional<Change>, kButtons> fed;
    // The pointer is where the first press fed in this frame happened, else the first release.
    const Change* first = nullptr;
    for (std::size_t b = 0; b < kButtons; ++b) {
        auto& queue = queued_[b];
        if (!queue.empty()) {
            fed[b] = queue.front();
            queue.pop_front();
            down_[b] = fed[b]->pressed;
            if (fed[b]->stamp && (!first || (fed[b]->pressed && !first->pressed))) first = &*fed[b];
        }
        io.MouseDown[b] = down_[b];
    }
    if (first) io.MousePos = ImVec2(first->stamp->x, first->stamp->y);
    for (std::size_t b = 0; b < kButtons; ++b) {
        if (!fed[b] || !fed[b]->pressed) continue;
        const std::optional<ButtonStamp>& stamp = fed[b]->stamp;
        if (stamp) {
            // The toolkit counts a press as a repeated click when it comes within its double-click
            // time of the last one by frame time, and within its distance by the pointer of the
            // frame; the click it compares with is set so that it decides as the stamps do. The
            // next frame's time is the current one plus its delta.
            const bool repeated = last_press_[b] && repeats(*last_press_[b], *stamp, io);
            io.MouseClickedTime[b] = repeated ? ImGui::GetTime() + static_cast<double>(io.DeltaTime)
                                              : -2.0 * static_cast<double>(io.MouseDoubleClickTime);
            io.MouseClickedPos[b] = io.MousePos;
        }
        // Without a stamp the toolkit's own rule holds, and the next press has none to compare with.
        last_press_[b] = stamp;
    }
}

bool MouseButtons::pending() const {
    for (const auto& queue : queued_)
        if (!queue.empty()) return true;
    return false;
}

} // namespace quorlith

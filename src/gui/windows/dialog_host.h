#pragma once
#include <functional>
#include <vector>

#include <imgui.h>

#include "types/gui_types/window_types.h"

namespace quorlith::gui::windows {

// Dialog windows of the GUI toolkit for the frame's dialog pass. `body` draws the window's
// contents (the frame passes window_body with the application state). GUI thread only.
class ImGuiDialogHost : public DialogHost {
public:
    explicit ImGuiDialogHost(std::function<void(WindowBehaviour&)> body);
    // First shown with its top-left corner at the centre of the main window (moved down and
    // right, a step at a time, while another dialog's corner stands there), sized to its
    // content, collapsible, without a close button.
    void show(WindowBehaviour& dialog) override;
    void raise(WindowBehaviour& dialog) override;
    // A dialog was laid out unseen in this pass: the toolkit measures a new window in a hidden
    // frame before it draws it, so only the next frame shows it.
    bool drew_hidden() const { return drew_hidden_; }

    static constexpr float kCascadeStep = 30.0f;

private:
    std::function<void(WindowBehaviour&)> body_;
    std::vector<ImVec2> corners_; // of the dialogs shown in this frame
    int corners_frame_ = -1;

    bool drew_hidden_ = false;
};

} // namespace quorlith::gui::windows

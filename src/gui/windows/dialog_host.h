#pragma once
#include <functional>

#include "types/gui_types/window_types.h"

namespace quorlith::gui::windows {

// Dialog windows of the GUI toolkit for the frame's dialog pass. `body` draws the window's
// contents (the frame passes window_body with the application state). GUI thread only.
class ImGuiDialogHost : public DialogHost {
public:
    explicit ImGuiDialogHost(std::function<void(WindowBehaviour&)> body);
    // First shown with its top-left corner at the centre of the main window, sized to its
    // content, collapsible, without a close button.
    void show(WindowBehaviour& dialog) override;
    void raise(WindowBehaviour& dialog) override;
    // A dialog was laid out unseen in this pass: the toolkit measures a new window in a hidden
    // frame before it draws it, so only the next frame shows it.
    bool drew_hidden() const { return drew_hidden_; }

private:
    std::function<void(WindowBehaviour&)> body_;
    bool drew_hidden_ = false;
};

} // namespace quorlith::gui::windows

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

private:
    std::function<void(WindowBehaviour&)> body_;
};

} // namespace quorlith::gui::windows

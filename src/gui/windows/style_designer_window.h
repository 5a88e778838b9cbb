#pragma once
// The style designer window: what the designer's workers sent back, its file
// buttons, and the live style editor.

#include <memory>

#include "gui/gui_context.h"
#include "tarnwell/designer.h"
#include "tarnwell/style_editor.h"

namespace quorlith {

// The designer with the GUI context it changes.
struct StyleDesigner {
    tarnwell::StyleDesigner designer;
    gui::LiveGuiContext gui;
    tarnwell::StyleEditor editor;

    // `gui` holds the fonts and style installed at start-up; fonts actions start from
    // its fonts, so the icon font stays in every family.
    static StyleDesigner create(gui::LiveGuiContext gui, std::shared_ptr<tarnwell::Platform> platform = nullptr);
};

// The designer's platform: the native pickers and message boxes of platform/, and
// detached threads whose fatal errors go to the crash report.
std::shared_ptr<tarnwell::Platform> native_designer_platform();

// What the designer's frame asks of the next one.
struct DesignerDemand {
    // A style or font set applied in this frame shows in the next (fonts change only between frames).
    bool applied = false;
    // A worker's result (a file dialog the user may keep open for long) is still to come or to apply.
    bool awaiting = false;
};

// The window's body, every frame in which it is shown.
DesignerDemand show_style_designer_window(StyleDesigner& designer);

} // namespace quorlith

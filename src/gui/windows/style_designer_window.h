#pragma once

namespace quorlith {

// The style designer's state. Its channels carry nothing yet: the designer window
// shows the toolkit's style editor only.
struct StyleDesigner {
    static StyleDesigner create() { return {}; }
};

// The designer window's contents.
void show_style_designer_window(StyleDesigner& designer);

} // namespace quorlith

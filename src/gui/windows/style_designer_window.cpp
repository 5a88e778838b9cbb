#include "gui/windows/style_designer_window.h"

#include <imgui.h>

namespace quorlith {

void show_style_designer_window(StyleDesigner& /*designer*/) { ImGui::ShowStyleEditor(); }

} // namespace quorlith

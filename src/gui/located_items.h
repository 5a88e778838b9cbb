#pragma once
// Where the labelled controls of the side panel and its dialogs were drawn in the
// last frame, by window and label, so frame tests and screenshot tools can point at
// them as a user would. GUI thread only.

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlith::gui {

struct LocatedItem {
    std::string window; // the toolkit name of the window the item was drawn in
    std::string label;
    ImRect rect;
};

// Records the last item drawn under `label`.
void note_item(std::string_view label);

// Items noted during the current (or just rendered) frame, in drawing order.
std::vector<LocatedItem> located_items(std::string_view label);
// The first item of that label, optionally only in the window of that name.
std::optional<ImRect> locate_item(std::string_view label, std::string_view window = {});

} // namespace quorlith::gui

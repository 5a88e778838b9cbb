#pragma once
#include <functional>
#include <memory>
#include <span>

#include "modules/module_tabs.h"

namespace quorlith {

// Sizes the top bar hands to the tab bar, in GUI points.
struct TabBarSizes {
    float tab_row_height = 0; // vertical item spacing + 25
    float content_height = 0; // available height - tab row height
    float area_height = 0;    // max(tab row height + 120, available height)
    float row_background_height = 25.0f;
    float tab_extra_height = 5.0f; // extra tab height and accent strip height
};

// The top bar's sizes for the current toolkit window and style.
TabBarSizes module_tab_sizes();

// The whole tab-bar pass in the current toolkit window, under the identity `id`: paints the
// row and last frame's highlights, runs the modules (`ui` calls Module::ui with the
// application state) and keeps the selection in the toolkit context's memory.
void show_module_tabs(const char* id, std::span<const std::unique_ptr<Module>> modules, ModuleKind& active_module,
                      ModuleKind& requested_module, const TabBarSizes& sizes,
                      const std::function<void(Module&, ModuleTabState&)>& ui);

} // namespace quorlith

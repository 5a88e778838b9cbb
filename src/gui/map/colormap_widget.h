#pragma once
// The colormap styling widgets of a layer: the colormap button with its list of
// gradient previews, and the colormap settings panel with the histogram. GUI thread only.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/map/infrastructure/statistics.h"
#include "types/map_types/render_layer.h"
#include "types/map_types/tile_data.h"

namespace quorlith {
struct ColormapTable;
class Compositor;
} // namespace quorlith

namespace quorlith::gui::colormaps {

// Size of every gradient preview: room for the longest colormap name in "a"s at 14 points,
// plus the button's inner margin on each side.
ImVec2 preview_size(const std::vector<std::string>& names);

// The button that shows the layer's colormap; a click opens the list of every colormap,
// whose pick sets the colormap and nothing else. `layer_name` keeps each layer's list apart;
// `row_bottom` is the bottom of the row the button sits in (the list opens above the button
// when it would not fit below it in the row).
void colormap_selector(std::string_view layer_name, ColormapSettings& settings, const ColormapTable& table,
                       float row_bottom);

// One gradient preview per colormap, in table order. ui() returns the name clicked in this
// frame (closing the popup it runs in), or none.
struct ColormapWidget {
    const std::vector<std::string>& names;
    ImTextureID texture;
    ImVec2 preview_size;
    ImVec2 button_padding;
    float rounding = 0.0f;
    ImU32 frame_color = 0;
    float frame_thickness = 1.0f;

    std::optional<std::string> ui() const;
};
// A top-down child region for the widget's entries.
std::optional<std::string> colormap_list_ui(const ColormapWidget& widget);

// What the colormap settings panel edits and shows for one layer.
struct LayerColormapInputs {
    std::string_view layer_name; // salts the noted labels, so tests can tell layers apart
    ColormapSettings& settings;
    SlotId output;
    const TileStatistics* statistics; // merged statistics of the output; null until known
    Compositor& compositor;
    const ColormapTable& table;
};

// The body of a layer's "Histogram" section: outlier modes and "Invert", the range modes,
// and the histogram under the colormap preview, on which clicks and drags set the range.
void layer_colormap_ui(const LayerColormapInputs& inputs);
void colormap_settings_ui(float width, const LayerColormapInputs& inputs);

} // namespace quorlith::gui::colormaps

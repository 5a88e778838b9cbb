#pragma once
// The child row under a layer row of the Maps table: colormap, histogram, range, opacity
// and the tunable parameters of the layer's derivative. GUI thread only.

#include <optional>
#include <string_view>

#include "gui/map/infrastructure/derivatives.h"
#include "gui/map/infrastructure/statistics.h"
#include "types/map_types/render_layer.h"

namespace quorlith {
struct ColormapTable;
class Compositor;
} // namespace quorlith

namespace quorlith::gui::sidebar {

// What the Maps table gathers for one expanded layer, once per frame.
struct LayerOptionsInputs {
    std::string_view layer_name;              // keeps each layer's colormap list apart
    SlotId output;                            // the layer's output
    std::optional<ColormapSettings>& colormap; // edited in place; none for an Rgba layer
    float& opacity;                           // edited in place, 0 to 1
    const ColormapTable& table;
    const TileStatistics* statistics; // merged statistics of the output; null until known
    Compositor& compositor;
    std::optional<ValueRange> value_range;  // limits of the range fields
    const DerivativeGraph* derivative;      // the layer's derivative graph, if any
    bool awaiting_range = false;            // the range is a stand-in until the statistics come
};

// The labels' column is at least this wide, and wider for a longer label.
inline constexpr float kOptionLabelWidth = 60.0f;
// Fields never get narrower than this, and a slider keeps this much room for its grab.
inline constexpr float kLeastFieldWidth = 40.0f;
inline constexpr float kSliderGrab = 12.0f;

// Draws the options, top to bottom: for a layer with colormap settings the "Colormap" row,
// the "Histogram" section and the "Range" row; then "Opacity"; then the derivative's
// parameters, one row each. Labels stand beside their controls while the width allows, else
// above them; fields share the width that is left and never cut their text. Edits land in
// the layer and in the graph's sources in this frame.
void layer_options_ui(const LayerOptionsInputs& inputs);

} // namespace quorlith::gui::sidebar

#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "types/map_types/derivative_graph_id.h"
#include "types/map_types/tile_data.h"

namespace quorlith {

// What a layer draws for values outside its range. The number is what the shader receives.
enum class OutlierMode : std::uint8_t { Clamp = 0, Drop = 1, Mark = 2, Fade = 3 };
std::string_view to_string(OutlierMode mode); // "Clamp", "Drop", "Mark", "Fade"

namespace range_mode {
struct Total {
    friend bool operator==(const Total&, const Total&) = default;
};
struct PercentClip {
    float percent = 0.0f;
    friend bool operator==(const PercentClip&, const PercentClip&) = default;
};
struct StandardDeviations {
    float factor = 0.0f;
    friend bool operator==(const StandardDeviations&, const StandardDeviations&) = default;
};
// Set by the user, never recomputed.
struct Custom {
    friend bool operator==(const Custom&, const Custom&) = default;
};
} // namespace range_mode

// How a layer's range is recomputed from its data. Variant index = mode number.
using RangeMode = std::variant<range_mode::Total, range_mode::PercentClip, range_mode::StandardDeviations,
                               range_mode::Custom>;
std::string_view to_string(const RangeMode& mode); // "Total", "PercentClip", "StandardDeviations", "Custom"

// A colormap by its position in the table (= layer of the colormap array texture) and
// the vertical coordinate of its row in the GUI's colormap texture.
struct ColormapId {
    std::uint64_t index = 0;
    float texture_row = 0.0f;

    // texture_row = index / (count - 1) in 32-bit floats (0 for a single colormap): the
    // value the project file stores.
    static ColormapId at(std::uint64_t index, std::size_t count);
    // Where a sampler finds the colormap's row: its centre, (index + 0.5) / count.
    static float row_centre(std::uint64_t index, std::size_t count);
    friend bool operator==(const ColormapId&, const ColormapId&) = default;
};

using Rgba8 = std::array<std::uint8_t, 4>;

// Colour styling of one Float layer. Field order is the order of the project file's record.
struct ColormapSettings {
    struct Range {
        float start = 0.0f; // data value at colormap position 0
        float end = 1.0f;   // data value at colormap position 1
        friend bool operator==(const Range&, const Range&) = default;
    };

    ColormapId colormap;
    Range range;
    bool invert_colormap = false;
    OutlierMode lower_outliers = OutlierMode::Clamp;
    OutlierMode higher_outliers = OutlierMode::Clamp;
    Rgba8 lower_outlier_color{255, 0, 255, 255};
    Rgba8 higher_outlier_color{255, 0, 255, 255};
    bool needs_rerange = true;
    RangeMode range_mode = range_mode::PercentClip{5.0f};

    // Styling of a first layer: "Blues". Fatal when the table has no such colormap.
    static ColormapSettings default_preset(std::span<const std::string> colormap_names);
    // Styling of a layer laid over others: "gray". Fatal when the table has no such colormap.
    static ColormapSettings overlay_preset(std::span<const std::string> colormap_names);

    friend bool operator==(const ColormapSettings&, const ColormapSettings&) = default;
};

// One drawn layer of a map.
struct RenderLayer {
    std::uint64_t id = 0;
    std::string name;
    SlotId output;
    TileDataKind layer_type = TileDataKind::Float;
    std::optional<ColormapSettings> colormap; // none for an Rgba layer
    std::optional<DerivativeGraphId> derivative_graph_id;
    bool visible = true;
    float opacity = 1.0f; // a layer at 0.0 is not drawn
    // Its colormap range is a stand-in until the output's statistics give one: the layer's
    // tiles load but it is not drawn, since every value would fall beyond the stand-in and
    // show as one flat colour. Not stored in projects; see start_range.
    bool awaiting_range = false;
};

// Whether the layer waits for its data to give it a colormap range (and is not drawn): its range
// is a stand-in and a re-range in an automatic mode is asked for.
bool awaits_range(const RenderLayer& layer);

// Process-wide layer ids: 0, 1, 2, ... never reused within a run.
std::uint64_t next_render_layer_id();

} // namespace quorlith

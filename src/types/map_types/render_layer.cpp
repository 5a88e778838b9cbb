/*
 * Implements the helpers behind RenderLayer styling: lookup of preset colormaps by name, the two
 * texture coordinates of a colormap row, text names of the modes, process-wide layer ids, and the
 * test for a layer still waiting on its range.
 */
#include "types/map_types/render_layer.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "util/fatal.h"

namespace quorlith {
namespace {

std::atomic<std::uint64_t> g_render_layer_counter{0};

// The name's position in the table becomes the colormap index; with 5 names and "Blues" at
// position 2, texture_row is 2 / 4 = 0.5.
ColormapSettings preset(std::span<const std::string> names, std::string_view colormap) {
    const auto it = std::find(names.begin(), names.end(), colormap);
    if (it == names.end()) fatal(fmt::format("Colormap \"{}\" is missing from the colormap table", colormap));
    ColormapSettings settings;
    settings.colormap = ColormapId::at(static_cast<std::uint64_t>(it - names.begin()), names.size());
    return settings;
}

} // namespace

std::string_view to_string(OutlierMode mode) {
    switch (mode) {
    case OutlierMode::Clamp: return "Clamp";
    case OutlierMode::Drop: return "Drop";
    case OutlierMode::Mark: return "Mark";
    case OutlierMode::Fade: return "Fade";
    }
    // Reached only by a value cast outside the four enumerators.
    return "Unknown";
}

std::string_view to_string(const RangeMode& mode) {
    static constexpr std::array<std::string_view, 4> kNames{"Total", "PercentClip", "StandardDeviations", "Custom"};
    // Indexing by variant index relies on the names listing the alternatives in RangeMode's order.
    return kNames[mode.index()];
}

ColormapId ColormapId::at(std::uint64_t index, std::size_t count) {
    if (count <= 1) return {index, 0.0f};
    return {index, static_cast<float>(index) / static_cast<float>(count - 1)};
}

float ColormapId::row_centre(std::uint64_t index, std::size_t count) {
    // index / (count - 1) lies on the border between two rows, where filtering mixes both.
    if (count == 0) return 0.5f;
    // With 5 colormaps, index 0 gives 0.5 / 5 = 0.1 where at() gives 0.0.
    return (static_cast<float>(index) + 0.5f) / static_cast<float>(count);
}

ColormapSettings ColormapSettings::default_preset(std::span<const std::string> colormap_names) {
    return preset(colormap_names, "Blues");
}

ColormapSettings ColormapSettings::overlay_preset(std::span<const std::string> colormap_names) {
    return preset(colormap_names, "gray");
}

// fetch_add returns the value before the increment, so the first id handed out is 0.
std::uint64_t next_render_layer_id() { return g_render_layer_counter.fetch_add(1); }

bool awaits_range(const RenderLayer& layer) {
    // A Custom range is the user's own, and one nobody asks to recompute stays: both are drawn.
    return layer.awaiting_range && layer.colormap && layer.colormap->needs_rerange &&
           !std::holds_alternative<range_mode::Custom>(layer.colormap->range_mode);
}

} // namespace quorlith

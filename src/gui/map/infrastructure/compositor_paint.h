#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "gl/gl.h"
#include "types/map_types/map_area_tables.h"

namespace quorlith {

class Compositor;

// A rectangle in GUI points.
struct PaintRect {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;
};

// What the GUI toolkit tells a paint callback.
struct PaintInput {
    PaintRect rect; // the map area
    PaintRect clip; // not applied: the map area is always painted whole
    std::array<float, 2> screen_size_px{};
    float pixels_per_point = 1.0f;
};

// Viewport and scissor box in pixels, GL orientation (origin at the lower left).
struct PixelBox {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};
// Truncated toward zero and saturated; NaN gives 0.
PixelBox paint_pixel_box(const PaintInput& input);

// One tile of the instance stream (the layout of the tile vertex array's instance buffer).
struct TileInstanceRecord {
    float atlas_location = 0.0f;
    std::array<float, 2> screen_position{};
    std::array<float, 2> uv_offset{};
    float uv_scale = 1.0f;
};
static_assert(sizeof(TileInstanceRecord) == gl::kTileInstanceBytes);
TileInstanceRecord to_instance_record(const TileInstance& instance);

// The uniforms of the colormap program for one layer. An inverted colormap is drawn by
// swapping the range ends together with the outlier modes and colours, so the colours run
// backwards while "lower" still means below the range.
struct ColormapUniforms {
    float colormap_id = 0.0f;
    std::array<float, 2> range{};
    std::uint32_t lower_outliers = 0;
    std::uint32_t higher_outliers = 0;
    std::array<float, 4> lower_outlier_color{};
    std::array<float, 4> higher_outlier_color{};
};
ColormapUniforms colormap_uniforms(const ColormapSettings& settings);

// Calls the paint hook of every map plugin of a window, in list order, with the plugin
// table locked. The map window binds it to the shared plugin table.
using PluginPaintHooks = std::function<void(std::uint64_t window_id)>;

// The per-frame paint callback of one map window.
struct PaintCallbackState {
    SharedMapAreaTables tables;
    std::shared_ptr<Compositor> compositor;
    PluginPaintHooks plugins;
    std::uint64_t window_id = 0;

    void operator()(const PaintInput& input) const;
};

// What one paint did (for tests and the benchmark).
struct PaintStats {
    std::size_t layers_drawn = 0;
    std::size_t tiles_drawn = 0;
    // Tiles whose atlas layer no longer holds their key (evicted or removed since the plan).
    std::size_t tiles_skipped = 0;
    std::size_t draw_calls = 0;
};

} // namespace quorlith

#include "gui/map/infrastructure/tile_plan.h"

#include <algorithm>
#include <cmath>

#include "util/log.h"
#include "util/numbers.h"

namespace quorlith {
namespace {

constexpr const char* kTarget = "quorlith::gui::map::map_maker";
constexpr std::int32_t kCoarserLevelsToSearch = 16;

// A tile is drawn more than 128 points wide, so this bounds the tiles per axis; it
// only bites for degenerate views and keeps them from looping over the index range.
std::int64_t max_tiles_along(float points) {
    // floor(points / 128) plus 3 allows for partial tiles at both edges: 1000 points give 7 + 3 =
    // 10 tiles.
    return saturating_cast<std::int32_t>(std::floor(static_cast<double>(points) / 128.0)) + std::int64_t{3};
}

struct MissingTile {
    TileRequest request;
    std::uint64_t window_id = 0;
    std::uint64_t layer_id = 0;
    std::array<float, 2> screen_position{};
};

} // namespace

// For zoom 1.5: scale 2^-1.5 ≈ 0.354, level 1 (floor written as -ceil(-zoom)), tile_size and
// position_tile_size 512, tile_points ≈ 181.
ViewTiling view_tiling(double zoom) {
    ViewTiling t;
    t.scale = std::exp2(-zoom);
    t.level = saturating_cast<std::int32_t>(-std::ceil(-zoom));
    t.tile_size = std::ldexp(256.0, t.level);
    t.position_tile_size = 256.0 / std::exp2(std::ceil(-zoom));
    t.tile_points = t.scale * t.position_tile_size;
    return t;
}

AreaTiling area_tiling(float width, float height, double center_x, double center_y, const ViewTiling& tiling) {
    AreaTiling a;
    const double w = width, h = height;
    // This is half the area size in map units: at scale 1, an 800-point-wide area centred at 0
    // spans -400..400.
    const double hw = w * 0.5 / tiling.scale, hh = h * 0.5 / tiling.scale;
    a.visible = {center_x - hw, center_y - hh, center_x + hw, center_y + hh};
    // Positions and scales are fractions of the area: an area without width or height
    // shows nothing and must not divide by its size.
    if (!(w > 0.0 && h > 0.0)) return a;
    a.tile_scale = {static_cast<float>(tiling.tile_points / w), static_cast<float>(tiling.tile_points / h)};
    // With tile_size 256, that span gives x0 = floor(-1.56) = -2 and x1 = floor(1.56) = 1, four
    // columns. The max_tiles_along cap lowers x1 only for degenerate views.
    const std::int64_t x0 = saturating_cast<std::int32_t>(std::floor(a.visible.min_x / tiling.tile_size));
    const std::int64_t y0 = saturating_cast<std::int32_t>(std::floor(a.visible.min_y / tiling.tile_size));
    const std::int64_t x1 = std::min<std::int64_t>(
        saturating_cast<std::int32_t>(std::floor(a.visible.max_x / tiling.tile_size)), x0 + max_tiles_along(width) - 1);
    const std::int64_t y1 = std::min<std::int64_t>(
        saturating_cast<std::int32_t>(std::floor(a.visible.max_y / tiling.tile_size)), y0 + max_tiles_along(height) - 1);
    const double tp = tiling.position_tile_size;
    for (std::int64_t y = y0; y <= y1; ++y) {
        for (std::int64_t x = x0; x <= x1; ++x) {
            // The position is the tile's map start minus the visible minimum, scaled to points and
            // divided by the area size. It is negative for a tile starting left of the area: x =
            // -2 gives (-512 + 400) / 800 = -0.14.
            a.tiles.push_back(VisibleTile{
                TileCoord{tiling.level, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)},
                {static_cast<float>((static_cast<double>(x) * tp - a.visible.min_x) / w * tiling.scale),
                 static_cast<float>((static_cast<double>(y) * tp - a.visible.min_y) / h * tiling.scale)}});
        }
    }
    return a;
}

// uv_offset is where the wanted tile starts inside the answer tile, in answer-tile widths, and
// uv_scale is its size in those widths. Wanted (level 0, x 1) and answer (level 1, x 0) give sa
// 256, sb 512, offset 0.5 and scale 0.5, the right half. The same tile gives offset 0 and scale 1.
TileInstance make_tile_instance(TileCoord wanted, std::array<float, 2> screen_position, const TileAnswer& answer) {
    const double sa = std::ldexp(256.0, wanted.level);
    const double sb = std::ldexp(256.0, answer.key.level);
    const double xa = wanted.x, ya = wanted.y, xb = answer.key.x, yb = answer.key.y;
    const double wa = (xa + 1.0) * sa - xa * sa;
    const double wb = (xb + 1.0) * sb - xb * sb;
    TileInstance t;
    t.uv_offset = {(xa * sa - xb * sb) / wb, (ya * sa - yb * sb) / wb};
    t.atlas_layer = answer.atlas_layer;
    t.screen_position = screen_position;
    t.key = answer.key;
    t.uv_scale = static_cast<float>(wa / wb);
    return t;
}

void plan_tiles(std::span<const AreaToPlan> areas, double center_x, double center_y, double zoom,
                TileSupplier& supplier, AreaLayers& area_layers) {
    const ViewTiling tiling = view_tiling(zoom);
    SmallVec16<std::uint64_t> served;
    SmallVec16<MissingTile> missing;

    for (const AreaToPlan& area : areas) {
        // An area whose map is gone is not marked served, so its old record is erased at the end.
        if (!area.layers) {
            QLOG_WARN(kTarget, "requested map with id '{}' which doesn't exist", fmt::format("MapId({})", area.map_id));
            continue;
        }
        served.push_back(area.window_id);
        std::vector<PlannedLayer>& planned = area_layers[area.window_id];
        planned.clear();
        const AreaTiling visible = area_tiling(area.width, area.height, center_x, center_y, tiling);
        // The lookups lock covers one area's layers and is released before the next area.
        const auto lookups = supplier.lock_for_lookups();
        for (const LayerToPlan& layer : *area.layers) {
            if (!layer.visible) continue;
            PlannedLayer record{layer.layer_id, {}, visible.tile_scale};
            for (const VisibleTile& tile : visible.tiles) {
                const TileRequest request{layer.output, tile.coord.level, tile.coord.x, tile.coord.y};
                // With zero coarser levels only the exact tile answers here, though a miss may
                // still queue work.
                if (auto answer = lookups->request_tile_with_cache(request, 0)) {
                    record.instances.push_back(make_tile_instance(tile.coord, tile.screen_position, *answer));
                } else {
                    missing.push_back({request, area.window_id, layer.layer_id, tile.screen_position});
                }
            }
            planned.push_back(std::move(record));
        }
    }

    // No Lookups object is alive here, since the lookups hold the locks that the compute step
    // takes itself.
    supplier.do_compute_step();

    {
        const auto lookups = supplier.lock_for_lookups();
        for (const MissingTile& m : missing) {
            std::vector<PlannedLayer>& planned = area_layers[m.window_id];
            auto layer = std::find_if(planned.begin(), planned.end(),
                                      [&](const PlannedLayer& p) { return p.layer_id == m.layer_id; });
            if (layer == planned.end()) continue;
            // Both are asked, always in this order: the first may enqueue work.
            const auto coarser = lookups->request_tile_with_cache(m.request, kCoarserLevelsToSearch);
            const auto older = lookups->get_fallback_tile(m.request);
            // A resident coarser tile is preferred over the same tile under older content.
            const auto& answer = coarser ? coarser : older;
            if (answer) layer->instances.push_back(make_tile_instance(m.request.coord(), m.screen_position, *answer));
        }
    }

    // Atlas layer 0 is the no-data layer, so such instances are removed from every window's
    // records, not only those planned in this pass.
    for (auto& [window, planned] : area_layers)
        for (PlannedLayer& layer : planned)
            std::erase_if(layer.instances, [](const TileInstance& t) { return t.atlas_layer == 0; });
    // Windows not served in this pass, including ones planned earlier and no longer laid out, lose
    // their records.
    std::erase_if(area_layers, [&](const auto& entry) {
        return std::find(served.begin(), served.end(), entry.first) == served.end();
    });
}

} // namespace quorlith

/*
 * Turns the map areas that windows asked for since the last pass into tile lists for each window
 * and layer, and fingerprints those lists. The planning pass drains requested_areas, releases last
 * frame's paint holds, and builds planner input from each map's render layers. It runs plan_tiles
 * with a supplier backed by the compositor, then matches each planned layer back to its request
 * and map to fill area_layers. paint_fingerprint later reads area_layers in sorted window order,
 * so equal tile lists always give equal values.
 */
#include "gui/map/map_maker.h"

#include <algorithm>

#include "appstate/app_state.h"
#include "gui/map/infrastructure/compositor_adapters.h"
#include "gui/map/infrastructure/tile_plan.h"
#include "util/fingerprint.h"

namespace quorlith {

void MapMaker::compute_tiles_and_screen_positions_for_area(AppState& state) {
    // The tables lock is held for the whole pass, so no request can arrive between the copy and
    // the clear, and area_layers is rewritten under the same lock.
    auto tables = state.map_area_tables->lock();
    std::vector<std::pair<std::uint64_t, MapAreaRequest>> requested(tables->requested_areas.begin(),
                                                                     tables->requested_areas.end());
    // Each request is planned only once; a window that sent no request this pass loses its tile
    // list when area_layers is cleared below.
    tables->requested_areas.clear();
    // Last frame's tile lists have been painted: their layers may be evicted again.
    state.compositor->tile_cache()->lock()->release_paint_holds();

    std::vector<AreaToPlan> areas;
    areas.reserve(requested.size());
    for (const auto& [window_id, request] : requested) {
        AreaToPlan area;
        area.window_id = window_id;
        area.map_id = request.map_id.value;
        area.width = request.size[0];
        area.height = request.size[1];
        // A request for a map that is no longer in state.maps still goes to the planner, with no
        // layers.
        if (auto map = state.maps.find(request.map_id); map != state.maps.end()) {
            std::vector<LayerToPlan> layers;
            for (const RenderLayer& layer : map->second.layers) layers.push_back({layer.id, layer.output, layer.visible});
            area.layers = std::move(layers);
        }
        areas.push_back(std::move(area));
    }

    AreaLayers planned;
    CompositorTileSupplier supplier(state.compositor);
    // plan_tiles fills planned, keyed by window id; the supplier resolves or requests tiles
    // through the compositor.
    plan_tiles(areas, state.view.center_x(), state.view.center_y(), state.view.zoom_exponent(), supplier, planned);

    tables->area_layers.clear();
    for (auto& [window_id, layers] : planned) {
        // This is a linear search over the drained requests, used to get back the map each planned
        // window belongs to.
        const auto request = std::find_if(requested.begin(), requested.end(),
                                          [&, id = window_id](const auto& r) { return r.first == id; });
        // Planned windows whose request or map is gone are dropped, so area_layers only holds
        // windows with a map that still exists.
        if (request == requested.end()) continue;
        const auto map = state.maps.find(request->second.map_id);
        if (map == state.maps.end()) continue;
        std::vector<LayerTiles>& out = tables->area_layers[window_id];
        for (PlannedLayer& layer : layers) {
            const auto& map_layers = map->second.layers;
            const auto source = std::find_if(map_layers.begin(), map_layers.end(),
                                             [&](const RenderLayer& l) { return l.id == layer.layer_id; });
            // A planned layer whose id no longer names a layer of the map is skipped.
            if (source == map_layers.end()) continue;
            // Its tiles were asked for all the same, so they are there when its range is.
            if (awaits_range(*source)) layer.instances.clear();
            // The fourth field is mixed into the fingerprint as the geometry bit.
            out.push_back(LayerTiles{*source, std::move(layer.instances), layer.tile_scale, false});
        }
    }
}

namespace {

// Folds a layer's identity, styling and every tile instance into h, one value after another, so
// reordering the instances changes the result. Two 32-bit values share one word where possible.
// For example, visible is placed in bit 1 and geometry in bit 0, so visible with no geometry gives
// 2, and the reverse gives 1.
std::uint64_t layer_fingerprint(std::uint64_t h, const LayerTiles& tiles) {
    const RenderLayer& layer = tiles.layer;
    h = mix_fingerprint(h, layer.id);
    h = mix_fingerprint(h, static_cast<std::uint64_t>(layer.layer_type));
    h = mix_fingerprint(h, (std::uint64_t{layer.visible} << 1) | std::uint64_t{tiles.geometry});
    h = mix_fingerprint(h, value_bits(layer.opacity));
    h = mix_fingerprint(h, value_bits(tiles.tile_scale[0]));
    h = mix_fingerprint(h, value_bits(tiles.tile_scale[1]));
    // A layer without a colormap mixes in only its base fields and its tiles.
    if (const auto& c = layer.colormap) {
        h = mix_fingerprint(h, c->colormap.index);
        h = mix_fingerprint(h, (std::uint64_t{value_bits(c->range.start)} << 32) | value_bits(c->range.end));
        h = mix_fingerprint(h, (std::uint64_t{c->invert_colormap} << 16) |
                                   (static_cast<std::uint64_t>(c->lower_outliers) << 8) |
                                   static_cast<std::uint64_t>(c->higher_outliers));
        h = mix_fingerprint(h, (std::uint64_t{value_bits(c->lower_outlier_color)} << 32) |
                                   value_bits(c->higher_outlier_color));
    }
    for (const TileInstance& t : tiles.instances) {
        h = mix_fingerprint(h, std::hash<TileKey>{}(t.key));
        h = mix_fingerprint(h, t.atlas_layer);
        h = mix_fingerprint(h, value_bits(t.uv_offset[0]));
        h = mix_fingerprint(h, value_bits(t.uv_offset[1]));
        h = mix_fingerprint(h, (std::uint64_t{value_bits(t.screen_position[0])} << 32) | value_bits(t.screen_position[1]));
        h = mix_fingerprint(h, value_bits(t.uv_scale));
    }
    return h;
}

} // namespace

std::uint64_t MapMaker::paint_fingerprint(const AppState& state) {
    auto tables = state.map_area_tables->lock();
    std::vector<std::uint64_t> windows;
    windows.reserve(tables->area_layers.size());
    for (const auto& [window_id, layers] : tables->area_layers) windows.push_back(window_id);
    std::sort(windows.begin(), windows.end()); // the table's own order is not stable
    // With no areas, the seed is returned unchanged, so the result is 0.
    std::uint64_t h = 0;
    for (const std::uint64_t window_id : windows) {
        h = mix_fingerprint(h, window_id);
        for (const LayerTiles& layer : tables->area_layers.at(window_id)) h = layer_fingerprint(h, layer);
    }
    return h;
}

} // namespace quorlith

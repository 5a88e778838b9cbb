#pragma once
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "types/map_types/map_instance_types.h"
#include "types/map_types/render_layer.h"
#include "types/map_types/tile_data.h"
#include "util/guarded.h"

namespace quorlith {

// What a map window asks the map maker to plan, rewritten each time it is laid out.
struct MapAreaRequest {
    std::array<float, 2> size{}; // width and height of the map area in points
    MapId map_id;
};

// One drawn tile quad.
struct TileInstance {
    std::array<double, 2> uv_offset{}; // wanted tile's origin in the drawn tile, in drawn tile widths
    std::uint32_t atlas_layer = 0;     // 0 is the no-data layer and is never drawn
    std::array<float, 2> screen_position{}; // fractions of the area from its minimum corner, map orientation
    TileKey key;                       // key of the drawn tile, which atlas_layer must still hold when painted
    float uv_scale = 1.0f;             // 1 for an exact hit, 1/2^k for a tile k levels coarser
    friend bool operator==(const TileInstance&, const TileInstance&) = default;
};

// One visible layer's record for the paint, in layer order.
struct LayerTiles {
    RenderLayer layer; // a copy: type, opacity and colormap settings as planned
    std::vector<TileInstance> instances;
    std::array<float, 2> tile_scale{}; // one tile as fractions of the area's width and height
    bool geometry = false;             // a geometry layer's record: no tiles, not drawn
};

// Written by the map windows while they are laid out, drained and answered by the map
// maker after the frame, read by the paint callbacks of the next frame. Lock order:
// these tables before the pipeline locks (Graph, RenderQueue, TileCache) and before the
// map plugin table.
//
// Hand-over of the tiles: the map maker releases the tile cache's paint holds at the
// start of its pass (TileCache::release_paint_holds) and holds the atlas layer of every
// instance it writes (TileCache::hold_for_paint) under the same cache lock as the lookup
// that answered it, so that its own compute step and later lookups evict other layers.
// The paint draws an instance only while its layer still holds its key.
struct MapAreaTables {
    std::unordered_map<std::uint64_t, MapAreaRequest> requested_areas; // window id -> request
    std::unordered_map<std::uint64_t, std::vector<LayerTiles>> area_layers; // window id -> layers
};

using SharedMapAreaTables = SharedGuarded<MapAreaTables>;

} // namespace quorlith

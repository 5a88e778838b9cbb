#pragma once
#include "types/map_types/map_area_tables.h"
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "types/map_types/source_traits.h"
#include "types/map_types/tile_data.h"

namespace quorlith {

// The pyramid level and tile sizes for a zoom exponent s (map units per point = 2^s).
struct ViewTiling {
    double scale = 1.0;               // points per map unit, 2^-s
    std::int32_t level = 0;           // floor(s), saturated
    double tile_size = 256.0;         // map units of one tile of `level`
    double position_tile_size = 256.0; // the same unless the level saturated
    double tile_points = 256.0;       // on-screen size of one tile
};
ViewTiling view_tiling(double zoom);

struct VisibleTile {
    TileCoord coord;
    std::array<float, 2> screen_position; // fractions of the area from its minimum corner
};

struct AreaTiling {
    Extent visible;
    std::array<float, 2> tile_scale{}; // one tile as fractions of the area's width and height
    std::vector<VisibleTile> tiles;    // rows first; both ends of the index range included
};
// No tiles (and a zero tile_scale) for an area without width or height.
AreaTiling area_tiling(float width, float height, double center_x, double center_y, const ViewTiling& tiling);

// A tile the cache can draw: its atlas layer (0 is the no-data layer) and key.
struct TileAnswer {
    std::uint32_t atlas_layer = 0;
    TileKey key;
    friend bool operator==(const TileAnswer&, const TileAnswer&) = default;
};

TileInstance make_tile_instance(TileCoord wanted, std::array<float, 2> screen_position, const TileAnswer& answer);

// What one pass needs of the render queue and tile cache.
class TileSupplier {
public:
    // Holds the graph, render queue and tile cache locks (in the one pipeline lock order) while it lives.
    class Lookups {
    public:
        virtual ~Lookups() = default;
        // RenderQueue::request_tile_with_cache: may enqueue work; with coarser_levels > 0
        // it may answer with a resident tile of a coarser level.
        virtual std::optional<TileAnswer> request_tile_with_cache(const TileRequest& request,
                                                                  std::int32_t coarser_levels) = 0;
        // TileCache::get_fallback_tile: the same tile under an older content hash.
        virtual std::optional<TileAnswer> get_fallback_tile(const TileRequest& request) = 0;
    };
    virtual ~TileSupplier() = default;
    virtual std::unique_ptr<Lookups> lock_for_lookups() = 0;
    // RenderQueue::do_compute_step with the graph, then the queue, locked (the one lock order).
    virtual void do_compute_step() = 0;
};

struct LayerToPlan {
    std::uint64_t layer_id = 0;
    SlotId output;
    bool visible = true;
};

struct AreaToPlan {
    std::uint64_t window_id = 0;
    std::uint64_t map_id = 0;
    float width = 0.0f; // points
    float height = 0.0f;
    // The map's layers in drawing order; none when the map no longer exists.
    std::optional<std::vector<LayerToPlan>> layers;
};

// The tile part of one visible layer's record for the paint callback.
struct PlannedLayer {
    std::uint64_t layer_id = 0;
    std::vector<TileInstance> instances;
    std::array<float, 2> tile_scale{};
};
using AreaLayers = std::unordered_map<std::uint64_t, std::vector<PlannedLayer>>;

// One map-maker pass over the areas laid out since the last one: exact tiles first,
// one compute step, then stand-ins (coarser, else older content) for the holes.
// Drops no-data tiles and the records of windows not served in this pass.
void plan_tiles(std::span<const AreaToPlan> areas, double center_x, double center_y, double zoom,
                TileSupplier& supplier, AreaLayers& area_layers);

} // namespace quorlith

#pragma once
#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/derivatives.h"
#include "gui/map/infrastructure/statistics.h"
#include "gui/sidebar/maps.h"

namespace quorlith::gui::sidebar {

class TreeTable;

// What the layer rows of one map need; built by the Maps table for each map.
struct LayerRows {
    AppState& state;
    MapInstance& map;
    MapsPending& pending;
    const MapList& map_list;
    MapStatistics& statistics; // locked for the whole Maps table
    TreeTable& table;
};

// The map's layers as child rows, the top-most layer first, each with its options row.
void show_layer_rows(const LayerRows& rows);

// The child row under a layer row. The layer's styling controls go here.
void show_layer_options(const LayerRows& rows, RenderLayer& layer);

// The pending swap of this map's layers, taken and applied.
void apply_layer_swap(MapInstance& map, MapsPending& pending);
// The pending removal of one of this map's layers, taken and applied; a derivative
// layer takes the nodes of its derivative graph that no other node feeds from with it.
void apply_layer_removal(AppState& state, MapInstance& map, MapsPending& pending);
// The pending move, applied after the whole table. Nothing moves when either map is gone.
void apply_layer_move(AppState& state, MapsPending& pending);

} // namespace quorlith::gui::sidebar

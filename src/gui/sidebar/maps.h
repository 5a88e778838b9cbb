#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "types/gui_types/window_types.h"
#include "types/map_types/map_instance_types.h"
#include "util/guarded.h"

namespace quorlith {
struct AppState;
}

namespace quorlith::gui::sidebar {

struct MapListEntry {
    std::string name;
    MapId id;
};
// Every map's name and id in ascending id, taken before the Maps table is drawn.
using MapList = SmallVec16<MapListEntry>;
MapList take_map_list(const AppState& state);

struct PendingLayerMove {
    std::size_t layer_index = 0;
    MapId source;
    MapId target;
};

// What the rows of the Maps table asked for in this frame. Rows never change a
// collection while it is drawn; these are applied right after the rows they concern.
struct MapsPending {
    std::optional<MapId> map_removal;
    std::optional<std::pair<std::size_t, std::size_t>> layer_swap;
    std::optional<std::size_t> layer_removal;
    std::optional<PendingLayerMove> move;
};

// The Maps table: map rows with their layer rows, and every pending action applied.
// Holds the statistics lock throughout.
void show_maps_table(AppState& state, const MapList& map_list);

// "Create new map": a hidden map named "New Map <id>", and its rename window unless the
// window list is busy or poisoned. Returns the new map's id.
MapId create_new_map(AppState& state);

// Pushes a rename window for the map, without waiting for the window list: a busy or
// poisoned list opens nothing. True when the window was added.
bool open_rename_window(Guarded<WindowList>& windows, const MapInstance& map);

} // namespace quorlith::gui::sidebar

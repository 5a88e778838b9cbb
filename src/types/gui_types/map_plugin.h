#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "types/gui_types/map_area_rect.h"
#include "types/map_types/map_instance_types.h"
#include "util/guarded.h"

namespace quorlith {

struct AppState;

// The map area of one map window in this frame, as the toolkit laid it out.
struct MapArea {
    std::uint64_t window_id = 0;
    MapId map_id;
    MapAreaRect rect; // GUI points, screen coordinates
    bool hovered = false;
    bool double_clicked = false; // primary button
    bool dragged = false;
};

// Runs in every map window: view navigation first, then the annotation tool.
class MapPlugin {
public:
    virtual ~MapPlugin() = default;
    // Called by the paint callback after the layers are drawn; nothing uses it yet.
    virtual void paint(std::uint64_t /*window_id*/) {}
    // Once per frame, with map_plugin_lists locked: must not lock it or the window list.
    virtual void show(const MapArea& area, AppState& state) = 0;
};

using MapPluginList = std::vector<std::unique_ptr<MapPlugin>>;
// Window id -> that map window's plugins in running order.
using MapPluginLists = std::unordered_map<std::uint64_t, MapPluginList>;
using SharedMapPluginLists = SharedGuarded<MapPluginLists>;

} // namespace quorlith

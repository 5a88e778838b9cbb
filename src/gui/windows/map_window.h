#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gui/map/infrastructure/compositor_paint.h"
#include "types/map_types/map_area_tables.h"
#include "types/map_types/map_instance_types.h"

struct ImDrawList;

namespace quorlith {

class Compositor;

// One map of the project in a window. The parts here need neither the window list nor
// the application state; show_contents of the window shell's WindowBehaviour runs them
// in this order each frame: lay out the map area, follow_map_name, request_area,
// add_paint_callback, then the map plugins' show operations.
class MapWindow {
public:
    MapWindow(std::string title, MapId map_id, std::uint64_t id)
        : title_(std::move(title)), map_id_(map_id), id_(id) {}

    const std::string& title() const { return title_; }
    MapId map_id() const { return map_id_; }
    std::uint64_t id() const { return id_; }

    // The title follows the map's name; a missing map (nullptr) changes nothing.
    void follow_map_name(const MapInstance* map);
    // Tells the next map-maker pass which map this window shows in how large an area (points).
    void request_area(Guarded<MapAreaTables>& tables, std::array<float, 2> size) const;
    // This frame's paint callback state.
    PaintCallbackState paint_callback(SharedMapAreaTables tables, std::shared_ptr<Compositor> compositor,
                                      PluginPaintHooks plugins) const;

private:
    std::string title_;
    MapId map_id_;
    std::uint64_t id_ = 0;
};

// The start of the map window's show_contents, in the current toolkit window: claims the
// whole free area for the map (clicks and drags of any button), follows the map's name,
// requests the area from the map maker and queues its paint. The caller then runs the map
// plugins' show operations with the claimed area (the toolkit's last item).
struct MapAreaLayout {
    PaintRect area; // screen coordinates, points
    bool hovered = false;
    bool active = false;
};
MapAreaLayout show_map_area(MapWindow& window, const MapInstance* map, const SharedMapAreaTables& tables,
                            const std::shared_ptr<Compositor>& compositor, PluginPaintHooks plugins);

// Adds the paint of `area` (GUI points, screen coordinates) to a toolkit draw list, followed
// by the toolkit's render-state reset so that what the list draws after the map is drawn
// with the toolkit's own GL state. The callback state lives until the frame after next
// adds its callbacks, which is after the toolkit has painted this frame's lists.
void add_paint_callback(ImDrawList& draw_list, PaintRect area, PaintCallbackState state);
// Callback states kept alive for the toolkit's draw lists.
std::size_t pending_paint_callbacks();
// Drops them all: at shutdown, while the GL context is still there (the states hold the
// compositor and with it the atlas).
void drop_pending_paint_callbacks();

} // namespace quorlith

#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "gui/windows/map_window.h"
#include "types/gui_types/window_types.h"
#include "types/map_types/map_instance_types.h"

namespace quorlith {

struct AppState;

// The window of one visible map in the map-window table: lays out and paints the map
// area, then runs the window's map plugins.
class MapWindowHost final : public WindowBehaviour {
public:
    MapWindowHost(std::string title, MapId map_id, std::uint64_t id) : window_(std::move(title), map_id, id) {}

    // Runs with the window list locked; takes the map-area tables, then map_plugin_lists.
    void show_contents(AppState& state) override;
    bool should_close() const override { return false; }
    std::string title() const override { return window_.title(); }
    std::uint64_t id() const override { return window_.id(); }
    MapId map_id() const { return window_.map_id(); }

private:
    MapWindow window_;
};

// The map-window table's creator: a window for the map with a fresh id from
// next_window_id, its plugin list (view navigation, then the annotation tool) registered in map_plugin_lists.
std::unique_ptr<WindowBehaviour> create_map_window(AppState& state, std::uint64_t map_id);

} // namespace quorlith

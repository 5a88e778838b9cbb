#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "types/gui_types/window_types.h"

namespace quorlith::gui::windows {

// The central area and the style sizes the arrangement needs, all in GUI points.
struct CentralArea {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    float available_width = 0; // what the area offers its content
    float title_height = 0;    // the toolkit's title bar height
    float margin_x = 0;        // window frame margins, left plus right
    float margin_y = 0;        // top plus bottom
};

struct Arrangement {
    std::uint32_t cols = 1;
    float rows = 1;
    float cell_width = 0;  // available_width / cols
    float cell_height = 0; // height / rows - title_height: below the title bar
};

// Cells for `count` map windows. Any layout byte other than Vertical and Grid arranges one
// row, which the Free layout ignores.
Arrangement arrange_map_windows(std::uint8_t layout, std::size_t count, const CentralArea& area);

struct Placement {
    float x = 0, y = 0;                          // window's top-left corner
    float content_width = 0, content_height = 0; // excludes frame margins and title bar
};

// Where the i-th window (ascending map id) goes in an arranged layout.
Placement place_map_window(const Arrangement& arrangement, std::size_t index, const CentralArea& area);

struct MapVisibility {
    std::uint64_t map_id;
    bool visible;
};

struct MapWindowSync {
    std::vector<std::uint64_t> create; // visible maps without a window, ascending
    std::vector<std::uint64_t> remove; // windows of hidden or deleted maps
};

// What keeps exactly one window per visible map. `maps` is in ascending id order.
MapWindowSync plan_map_window_sync(std::span<const MapVisibility> maps, const MapWindowTable& table);

// Applies the plan: `create` makes the window of a map (drawing its id from
// next_window_id and registering its plugin list).
void sync_map_windows(MapWindowTable& table, std::span<const MapVisibility> maps,
                      const std::function<std::unique_ptr<WindowBehaviour>(std::uint64_t map_id)>& create);

} // namespace quorlith::gui::windows

namespace quorlith::gui::windows {

struct MapWindowsFrame {
    std::span<const MapVisibility> maps; // ascending map id
    std::uint8_t layout = static_cast<std::uint8_t>(WindowLayout::Grid);
    std::optional<std::uint64_t> selected_map;
};

// The map windows of one frame, in the current toolkit window (the central panel): keeps one
// window per visible map (`create` makes it and registers its plugin list, under the window
// list lock, so it may lock map_plugin_lists), arranges and draws them, `body` drawing each
// window's contents. Returns the map whose window the user closed (Free layout only); the
// caller hides that map. Nothing drawn inside may lock the window list.
std::optional<std::uint64_t> show_map_windows(
    Guarded<WindowList>& windows, const MapWindowsFrame& frame,
    const std::function<std::unique_ptr<WindowBehaviour>(std::uint64_t map_id)>& create,
    const std::function<void(WindowBehaviour&)>& body);

} // namespace quorlith::gui::windows

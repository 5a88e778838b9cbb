#include "gui/windows/show_windows.h"

#include <algorithm>
#include <cmath>

#include "util/numbers.h"

namespace quorlith::gui::windows {

namespace {
// Past this the float arithmetic of the grid fit stops counting exactly.
constexpr std::size_t kMaxArrangedWindows = std::size_t{1} << 24;
} // namespace

Arrangement arrange_map_windows(std::uint8_t layout, std::size_t count, const CentralArea& area) {
    const float width = area.max_x - area.min_x;
    const float height = area.max_y - area.min_y;
    const float n = static_cast<float>(std::min(count, kMaxArrangedWindows));
    float cols = 1;
    float rows = 1;
    if (n > 1) {
        switch (static_cast<WindowLayout>(layout)) {
        case WindowLayout::Vertical:
            rows = n;
            break;
        case WindowLayout::Grid: {
            // Add columns while they fit the aspect ratio, else trade them for a row.
            const float aspect = width / height;
            do {
                cols += 1;
                if (cols / rows > aspect) {
                    cols = std::ceil(cols * rows / (rows + 1));
                    rows += 1;
                }
            } while (rows * cols < n);
            break;
        }
        default:
            cols = n;
            break;
        }
    }
    Arrangement out;
    out.cols = saturating_cast<std::uint32_t>(cols);
    out.rows = rows;
    out.cell_width = area.available_width / static_cast<float>(out.cols);
    out.cell_height = height / rows - area.title_height;
    return out;
}

Placement place_map_window(const Arrangement& arrangement, std::size_t index, const CentralArea& area) {
    const std::size_t cols = std::max<std::uint32_t>(arrangement.cols, 1);
    const auto row = static_cast<float>(index / cols);
    const auto column = static_cast<float>(index % cols);
    Placement out;
    out.x = area.min_x + column * arrangement.cell_width;
    out.y = area.min_y + row * (arrangement.cell_height + area.title_height);
    // A cell smaller than the frame would ask the toolkit for a negative size.
    out.content_width = std::max(0.0f, arrangement.cell_width - area.margin_x);
    out.content_height = std::max(0.0f, arrangement.cell_height - area.margin_y);
    return out;
}

MapWindowSync plan_map_window_sync(std::span<const MapVisibility> maps, const MapWindowTable& table) {
    MapWindowSync plan;
    for (const MapVisibility& map : maps) {
        const bool has_window = table.contains(map.map_id);
        if (!map.visible && has_window) plan.remove.push_back(map.map_id);
        if (map.visible && !has_window) plan.create.push_back(map.map_id);
    }
    for (const auto& [map_id, window] : table) {
        const bool exists = std::any_of(maps.begin(), maps.end(),
                                        [id = map_id](const MapVisibility& m) { return m.map_id == id; });
        if (!exists) plan.remove.push_back(map_id);
    }
    return plan;
}

void sync_map_windows(MapWindowTable& table, std::span<const MapVisibility> maps,
                      const std::function<std::unique_ptr<WindowBehaviour>(std::uint64_t map_id)>& create) {
    const MapWindowSync plan = plan_map_window_sync(maps, table);
    for (std::uint64_t map_id : plan.remove) table.erase(map_id);
    for (std::uint64_t map_id : plan.create) table.emplace(map_id, create(map_id));
}

} // namespace quorlith::gui::windows

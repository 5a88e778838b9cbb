/*
 * Lays out and shows the map windows in the central area. plan_map_window_sync and
 * sync_map_windows bring the window table in line with map visibility. arrange_map_windows picks
 * the column and row counts for a layout, and place_map_window gives one cell's position and
 * content size. show_map_windows locks the window list, syncs it, begins each window as free and
 * clamped or fixed in its cell, runs body for expanded windows, and erases a closed window after
 * the loop.
 */
#include "gui/windows/show_windows.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "util/numbers.h"

namespace quorlith::gui::windows {

namespace {
// Past this the float arithmetic of the grid fit stops counting exactly.
constexpr std::size_t kMaxArrangedWindows = std::size_t{1} << 24;
} // namespace

// Vertical stacks n rows in one column, Grid balances against the aspect ratio, and any other
// layout puts n windows in one row. For a 1600×900 area with three windows, Grid goes 2×1 to 1×2,
// since 2 > 1.78, and then to 2×2, since 2/2 ≤ 1.78 and 4 ≥ 3.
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
    // Cell height excludes the title bar; place_map_window adds it back when stepping down the
    // rows.
    out.cell_width = area.available_width / static_cast<float>(out.cols);
    out.cell_height = height / rows - area.title_height;
    return out;
}

Placement place_map_window(const Arrangement& arrangement, std::size_t index, const CentralArea& area) {
    // An arrangement with zero columns is treated as one, which keeps the division and modulo
    // defined.
    const std::size_t cols = std::max<std::uint32_t>(arrangement.cols, 1);
    // Cells are filled row by row: with 2 columns, index 5 lands in row 2, column 1.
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
        // A map that is hidden but has a window is removed, and a table entry whose map is no
        // longer listed is removed by the loop below.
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
    // Removals happen before creations.
    for (std::uint64_t map_id : plan.remove) table.erase(map_id);
    for (std::uint64_t map_id : plan.create) table.emplace(map_id, create(map_id));
}

} // namespace quorlith::gui::windows

namespace quorlith::gui::windows {

std::optional<std::uint64_t> show_map_windows(
    Guarded<WindowList>& windows, const MapWindowsFrame& frame,
    const std::function<std::unique_ptr<WindowBehaviour>(std::uint64_t map_id)>& create,
    const std::function<void(WindowBehaviour&)>& body) {
    // The window list is only ever locked on the GUI thread, so waiting here never blocks;
    // a poisoned list is fatal here rather than one step later.
    auto list = windows.lock();
    MapWindowTable& table = list->map_windows;
    sync_map_windows(table, frame.maps, create);

    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    CentralArea area;
    area.min_x = origin.x;
    area.min_y = origin.y;
    area.max_x = origin.x + available.x;
    area.max_y = origin.y + available.y;
    area.available_width = available.x;
    // The toolkit's own title bar. Windows are given their whole size, title bar included,
    // so each fills its cell whatever this height is; it only splits the cell.
    area.title_height = ImGui::GetFrameHeight();
    area.margin_x = 2 * style.WindowPadding.x;
    area.margin_y = 2 * style.WindowPadding.y;
    const bool free = frame.layout == static_cast<std::uint8_t>(WindowLayout::Free);
    // Arranged by the table's size after sync, so this frame's additions and removals are already
    // counted.
    const Arrangement arrangement = arrange_map_windows(frame.layout, table.size(), area);

    std::optional<std::uint64_t> closed;
    std::size_t index = 0;
    for (auto& [map_id, window] : table) {
        const std::string label = window_label(window->title(), window->id());
        int colours = 0;
        // The selected map's title bar takes the header colour. The count makes the pop below undo
        // exactly what was pushed.
        if (frame.selected_map == map_id) {
            const ImVec4 selection = style.Colors[ImGuiCol_Header];
            for (ImGuiCol c : {ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed}) {
                ImGui::PushStyleColor(c, selection);
                ++colours;
            }
        }
        bool open = true;
        bool expanded = false;
        if (free) {
            // The size constraint keeps a free window no larger than the central area.
            ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), available);
            expanded = ImGui::Begin(label.c_str(), &open);
            // Dragging stops at the central area's edges.
            const ImVec2 pos = ImGui::GetWindowPos();
            const ImVec2 size = ImGui::GetWindowSize();
            // The upper bound is raised to at least the lower one, so std::clamp never gets lo >
            // hi when a window is larger than the area; such a window keeps its top-left corner at
            // the area's corner.
            const ImVec2 clamped(std::clamp(pos.x, area.min_x, std::max(area.min_x, area.max_x - size.x)),
                                 std::clamp(pos.y, area.min_y, std::max(area.min_y, area.max_y - size.y)));
            if (clamped.x != pos.x || clamped.y != pos.y) ImGui::SetWindowPos(clamped);
        } else {
            const Placement cell = place_map_window(arrangement, index, area);
            const ImVec2 size(std::max(arrangement.cell_width, 0.0f),
                              std::max(arrangement.cell_height + area.title_height, 0.0f));
            ImGui::SetNextWindowPos(ImVec2(cell.x, cell.y));
            ImGui::SetNextWindowSize(size);
            // Arranged windows are forced open each frame and pass no close flag, so open stays
            // true for them.
            ImGui::SetNextWindowCollapsed(false);
            expanded = ImGui::Begin(label.c_str(), nullptr,
                                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
        }
        // Popped right after Begin, so only this window's title bar takes the colour.
        ImGui::PopStyleColor(colours);
        // The toolkit needs End whether or not Begin returned true; this guard also runs it if
        // body throws.
        struct EndOnExit {
            ~EndOnExit() { ImGui::End(); }
        } end;
        if (expanded) body(*window);
        // Holds the map id of the last window closed in this frame.
        if (!open) closed = map_id;
        ++index;
    }
    // Erased after the loop, because erasing during the iteration would invalidate it.
    if (closed) table.erase(*closed);
    return closed;
}

} // namespace quorlith::gui::windows

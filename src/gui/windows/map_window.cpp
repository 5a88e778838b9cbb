/*
 * Places the map area in a map window and queues its GL paint into the toolkit's draw list.
 * show_map_area claims the free area with an invisible button, keeps the window title in step with
 * the map's name, records the requested size in the shared tables and adds a paint callback. The
 * draw list stores only a raw pointer, so each callback state is held in a static deque, which is
 * pruned by frame number. When the toolkit paints, run_paint converts the area and clip rectangle
 * to display-relative coordinates and calls the state.
 */
#include "gui/windows/map_window.h"
#include "gui/widgets.h"

#include <imgui.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

namespace quorlith {

void MapWindow::follow_map_name(const MapInstance* map) {
    // Comparing first avoids reassigning the string every frame.
    if (map && map->name != title_) title_ = map->name;
}

void MapWindow::request_area(Guarded<MapAreaTables>& tables, std::array<float, 2> size) const {
    // Keyed by window id, so each frame's request replaces the window's previous one. The lock is
    // held for this statement only.
    tables.lock()->requested_areas.insert_or_assign(id_, MapAreaRequest{size, map_id_});
}

PaintCallbackState MapWindow::paint_callback(SharedMapAreaTables tables, std::shared_ptr<Compositor> compositor,
                                             PluginPaintHooks plugins) const {
    // The shared tables and compositor move into the state, so the callback keeps them alive until
    // its pending entry is dropped.
    return PaintCallbackState{std::move(tables), std::move(compositor), std::move(plugins), id_};
}

namespace {

struct PendingPaint {
    int frame = 0;
    PaintRect area;
    PaintCallbackState state;
};

// The toolkit's draw lists hold plain pointers to these. GUI thread only.
std::deque<std::unique_ptr<PendingPaint>>& pending() {
    static std::deque<std::unique_ptr<PendingPaint>> list;
    return list;
}

// Runs inside the toolkit's rendering and falls back to IO values when there is no draw data.
// Screen size in pixels is points times framebuffer scale, for example 1280×720 points at scale 2
// gives 2560×1440. pixels_per_point takes the x scale only.
void run_paint(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto& paint = *static_cast<const PendingPaint*>(cmd->UserCallbackData);
    const ImDrawData* data = ImGui::GetDrawData();
    const ImVec2 origin = data ? data->DisplayPos : ImVec2(0, 0);
    const ImVec2 size = data ? data->DisplaySize : ImGui::GetIO().DisplaySize;
    const ImVec2 scale = data ? data->FramebufferScale : ImGui::GetIO().DisplayFramebufferScale;
    PaintInput input;
    input.rect = {paint.area.min_x - origin.x, paint.area.min_y - origin.y, paint.area.max_x - origin.x,
                  paint.area.max_y - origin.y};
    input.clip = {cmd->ClipRect.x - origin.x, cmd->ClipRect.y - origin.y, cmd->ClipRect.z - origin.x,
                  cmd->ClipRect.w - origin.y};
    input.screen_size_px = {size.x * scale.x, size.y * scale.y};
    input.pixels_per_point = scale.x;
    paint.state(input);
}

} // namespace

void add_paint_callback(ImDrawList& draw_list, PaintRect area, PaintCallbackState state) {
    auto& list = pending();
    // Lists of two frames back have been painted by now.
    const int frame = ImGui::GetFrameCount();
    while (!list.empty() && list.front()->frame < frame - 1) list.pop_front();
    list.push_back(std::make_unique<PendingPaint>(PendingPaint{frame, area, std::move(state)}));
    // The pointer stays valid while the deque grows, because the entry itself sits behind its
    // unique_ptr.
    gui::add_gl_callback(&draw_list, &run_paint, list.back().get());
}

MapAreaLayout show_map_area(MapWindow& window, const MapInstance* map, const SharedMapAreaTables& tables,
                            const std::shared_ptr<Compositor>& compositor, PluginPaintHooks plugins) {
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // The toolkit refuses an item of zero size; a collapsed area still claims one point.
    const ImVec2 claimed(std::max(available.x, 1.0f), std::max(available.y, 1.0f));
    // All three buttons are listed so that the area becomes the active item for a press or drag
    // with any of them.
    ImGui::InvisibleButton("##map_area", claimed,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    MapAreaLayout layout;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    layout.area = {min.x, min.y, max.x, max.y};
    layout.hovered = ImGui::IsItemHovered();
    layout.active = ImGui::IsItemActive();

    window.follow_map_name(map);
    // Uses the claimed rectangle, so a collapsed area requests 1×1.
    window.request_area(*tables, {max.x - min.x, max.y - min.y});
    add_paint_callback(*ImGui::GetWindowDrawList(), layout.area,
                       window.paint_callback(tables, compositor, std::move(plugins)));
    return layout;
}

std::size_t pending_paint_callbacks() { return pending().size(); }

void drop_pending_paint_callbacks() { pending().clear(); }

} // namespace quorlith

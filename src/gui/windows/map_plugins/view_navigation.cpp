/*
 * Turns one frame of pointer, wheel and key input into view changes for a map window, and later
 * re-ranges the colormaps of the maps noted during that frame. show gathers input from the toolkit
 * and GLFW key codes into a NavigationInput and passes it to navigate_frame. navigate_frame looks
 * up the map, turns a double click into a zoom-to-map request, notes the map in maps_to_rerange,
 * advances the zoom request and applies pointer and key navigation. rerange_noted_maps drains that
 * list once per frame, and AppStateZoomTargets answers zoom-request lookups from the state's maps,
 * grids and annotation layers.
 */
#include "gui/windows/map_plugins/view_navigation.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "appstate/app_state.h"
#include "gui/map/infrastructure/compositor_adapters.h"

namespace quorlith {
namespace {

// Appends without clearing out, in layer order, so the sources of several maps can collect in one
// list.
void append_sources(const MapInstance& map, std::vector<SourceId>& out) {
    for (const RenderLayer& layer : map.layers) out.push_back(layer.output.source_id);
}

// Returns true when a stored range changed or a layer that was awaiting a range received one. The
// first pass lets a map with no flagged layer return before the compositor's queue is queried and
// the tile reader is built.
bool rerange_layers(MapInstance& map, AppState& state) {
    bool any = false;
    for (const RenderLayer& layer : map.layers) any = any || (layer.colormap && layer.colormap->needs_rerange);
    if (!any) return false;
    bool changed = false;
    const bool cpu_pending = state.compositor->get_queue_summary().cpu_steps != 0;
    CompositorTileValues tiles(state.compositor);
    for (RenderLayer& layer : map.layers) {
        if (!layer.colormap || !layer.colormap->needs_rerange) continue;
        ColormapSettings& settings = *layer.colormap;
        const RerangeOutcome outcome = rerange_layer(*state.statistics, *state.compositor->graph(), tiles,
                                                     layer.output, settings.range_mode, cpu_pending);
        // Without a range in the outcome, the stored range and awaiting_range stay as they were.
        if (outcome.range) {
            const ColormapSettings::Range range{outcome.range->start, outcome.range->end};
            // Bitwise, so that a NaN bound that stays does not count as a change every frame.
            changed = changed || layer.awaiting_range ||
                      std::bit_cast<std::uint32_t>(settings.range.start) != std::bit_cast<std::uint32_t>(range.start) ||
                      std::bit_cast<std::uint32_t>(settings.range.end) != std::bit_cast<std::uint32_t>(range.end);
            settings.range = range;
            layer.awaiting_range = false;
        }
        // Set from the outcome on every path, so a layer can stay flagged and be tried again the
        // next time its map is re-ranged.
        settings.needs_rerange = outcome.needs_rerange;
    }
    return changed;
}

} // namespace

std::vector<SourceId> AppStateZoomTargets::layer_sources_of_all_maps() const {
    std::vector<SourceId> out;
    for (const auto& [id, map] : state_.maps) append_sources(map, out);
    return out;
}

// An unknown map gives nullopt, while a known map with no layers gives an empty vector.
std::optional<std::vector<SourceId>> AppStateZoomTargets::layer_sources_of_map(std::uint64_t map_id) const {
    const auto map = state_.maps.find(MapId{map_id});
    if (map == state_.maps.end()) return std::nullopt;
    std::vector<SourceId> out;
    append_sources(map->second, out);
    return out;
}

std::optional<Extent> AppStateZoomTargets::grid_extent(std::uint64_t grid_id) const {
    const auto grid = state_.grids.find(GridId{grid_id});
    if (grid == state_.grids.end()) return std::nullopt;
    return grid->second.extent;
}

// The qualification is needed: unqualified, the name would find this member instead of the free
// function.
std::optional<Extent> AppStateZoomTargets::annotation_layer_extent(std::uint64_t layer_id) const {
    return quorlith::annotation_layer_extent(state_.annotation_layers, layer_id);
}

void ViewNavigation::navigate_frame(const MapArea& area, const NavigationInput& input, AppState& state) {
    const auto map = state.maps.find(area.map_id);
    // A window whose map is gone does nothing at all, not even noting a re-range.
    if (map == state.maps.end()) return;
    // A double click replaces any pending zoom request with a zoom to this map.
    if (area.double_clicked) state.zoom_request = ZoomRequest{ZoomKind::Map, area.map_id.value};
    state.maps_to_rerange.push_back(area.map_id);
    AppStateZoomTargets targets(state);
    work_on_zoom_request(state.zoom_request, state.view_changed, state.view, targets, *state.compositor->graph(),
                         area.rect.width, area.rect.height);
    // Captured after the zoom step, which reports through view_changed itself, so this comparison
    // counts only what navigate changed in the targets.
    const double before[3] = {state.view.x.target(), state.view.y.target(), state.view.zoom.target()};
    if (auto position = navigate(state.view, input)) state.cursor_position = *position;
    if (before[0] != state.view.x.target() || before[1] != state.view.y.target() ||
        before[2] != state.view.zoom.target())
        state.view_changed = true;
}

// The swap leaves the state's list empty for the next frame.
bool ViewNavigation::rerange_noted_maps(AppState& state) {
    bool changed = false;
    std::vector<MapId> noted;
    noted.swap(state.maps_to_rerange);
    // Skips an id already seen earlier in the list. For noted {3, 5, 3}, index 2 finds 3 at index
    // 0 and is skipped, so the first-noted order is kept.
    for (std::size_t i = 0; i < noted.size(); ++i) {
        if (std::find(noted.begin(), noted.begin() + static_cast<std::ptrdiff_t>(i), noted[i]) !=
            noted.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        if (auto map = state.maps.find(noted[i]); map != state.maps.end())
            changed = rerange_layers(map->second, state) || changed;
    }
    return changed;
}

void ViewNavigation::show(const MapArea& area, AppState& state) {
    const ImGuiIO& io = ImGui::GetIO();
    NavigationInput input;
    input.area = area.rect;
    input.hovered = area.hovered;
    // The pointer stays empty when the toolkit reports no valid mouse position.
    if (ImGui::IsMousePosValid(&io.MousePos)) input.pointer = MapPoint{io.MousePos.x, io.MousePos.y};
    input.scroll_y = io.MouseWheel;
    input.minus_released = ImGui::IsKeyReleased(GLFW_KEY_MINUS) || ImGui::IsKeyReleased(GLFW_KEY_KP_SUBTRACT);
    // Both the main-row keys and the keypad keys count, and the equal key stands for plus.
    input.plus_released = ImGui::IsKeyReleased(GLFW_KEY_EQUAL) || ImGui::IsKeyReleased(GLFW_KEY_KP_ADD);
    input.dragged = area.dragged;
    input.primary_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    input.middle_down = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
    // A press that comes with the pointer's jump to it (a warped pointer, a remote desktop) starts
    // the drag where it was pressed: the jump itself moves nothing.
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsMouseClicked(ImGuiMouseButton_Middle))
        input.drag_delta = MapPoint{io.MouseDelta.x, io.MouseDelta.y};
    // The arrow keys and WASD do the same panning.
    input.keys.left = ImGui::IsKeyDown(GLFW_KEY_LEFT) || ImGui::IsKeyDown(GLFW_KEY_A);
    input.keys.right = ImGui::IsKeyDown(GLFW_KEY_RIGHT) || ImGui::IsKeyDown(GLFW_KEY_D);
    input.keys.up = ImGui::IsKeyDown(GLFW_KEY_UP) || ImGui::IsKeyDown(GLFW_KEY_W);
    input.keys.down = ImGui::IsKeyDown(GLFW_KEY_DOWN) || ImGui::IsKeyDown(GLFW_KEY_S);
    input.annotations_active = state.active_module == ModuleKind::Annotations;
    navigate_frame(area, input, state);
}

} // namespace quorlith

/*
 * Builds the Maps table and the helpers around it: listing the maps, creating one and opening its
 * rename window. show_maps_table draws one selectable row per map with its layer rows as children,
 * under the statistics lock for the whole table. Rows only record requests in a MapsPending; layer
 * swaps and removals are applied after each map's rows, the map removal and the layer move after
 * the whole table.
 */
#include "gui/sidebar/maps.h"

#include <imgui.h>

#include "appstate/app_state.h"
#include "gui/located_items.h"
#include "gui/sidebar/layers.h"
#include "gui/sidebar/tree_table.h"
#include "gui/widgets.h"
#include "gui/windows/rename_map_window.h"

namespace quorlith::gui::sidebar {
namespace {

void map_context_menu(AppState& state, const MapInstance& map, MapsPending& pending) {
    if (menu_entry("Rename")) open_rename_window(*state.windows, map);
    if (menu_entry("Zoom to")) state.zoom_request = ZoomRequest{ZoomKind::Map, map.id.value};
    // Only the id is recorded; the map is erased after the table, when no loop is walking
    // state.maps.
    if (menu_entry("Remove")) pending.map_removal = map.id;
}

// True when the visibility toggle was clicked: a click on the row like any other.
bool map_row_content(MapInstance& map) {
    // selectable_label both draws the toggle and reports the click; the caller flips the flag.
    const bool toggled = selectable_label(map.visible ? "◉" : "○", map.visible);
    if (toggled) map.visible = !map.visible;
    note_item("map visibility " + map.name);
    ImGui::SameLine();
    require_panel_reach(ImGui::GetCursorScreenPos().x + kLeastNameWidth);
    fitted_text(map.name, ImGui::GetContentRegionAvail().x);
    return toggled;
}

} // namespace

MapList take_map_list(const AppState& state) {
    MapList list;
    // The list follows state.maps' iteration order.
    for (const auto& [id, map] : state.maps) list.push_back({map.name, id});
    return list;
}

bool open_rename_window(Guarded<WindowList>& windows, const MapInstance& map) {
    // try_lock does not wait: a busy or poisoned list yields nothing and no window.
    auto list = windows.try_lock();
    if (!list) return false;
    (*list)->dialogs.push_back(std::make_unique<RenameMapWindow>(next_window_id(), map.id, map.name));
    return true;
}

MapId create_new_map(AppState& state) {
    MapInstance map;
    map.id = next_map_id();
    // The name comes from the fresh id: id 7 gives "New Map 7".
    map.name = "New Map " + std::to_string(map.id.value);
    map.visible = false;
    // The window takes only the id and name, so it can open before the map is moved into
    // state.maps.
    open_rename_window(*state.windows, map);
    const MapId id = map.id;
    state.maps.insert_or_assign(id, std::move(map));
    return id;
}

void show_maps_table(AppState& state, const MapList& map_list) {
    MapsPending pending;
    auto statistics = state.statistics->lock();
    TreeTable::show(kMapsTable, [&](TreeTable& table) {
        // Plain references: clang 14 cannot capture structured bindings in lambdas.
        for (auto& entry : state.maps) {
            const auto& id = entry.first;
            auto& map = entry.second;
            bool toggled = false;
            const bool clicked = table.row(
                RowOptions{true, state.selected_map == id}, [&] { toggled = map_row_content(map); },
                [&] { map_context_menu(state, map, pending); });
            // Clicking the visibility toggle selects the map too, although the toggle's own click
            // is not a row click for TreeTable.
            if ((clicked || toggled) && state.selected_map != id) state.selected_map = id;
            table.children([&] {
                show_layer_rows(LayerRows{state, map, pending, map_list, *statistics, table});
            });
            // Applied right after this map's rows so the recorded indices still refer to this
            // map's layers; the next map starts with nothing pending.
            apply_layer_swap(map, pending);
            apply_layer_removal(state, map, pending);
        }
    });
    // The map's graph nodes, derivative graphs and tile requests stay: requests nobody
    // asks for any more time out in the render queue.
    if (pending.map_removal) state.maps.erase(*pending.map_removal);
    // Runs after the map removal, so a move into a map removed this frame finds no target and
    // leaves the layer where it is.
    apply_layer_move(state, pending);
}

} // namespace quorlith::gui::sidebar

/*
 * Draws one map's layer rows in the Maps table and carries out the changes they ask for.
 * show_layer_rows walks the layers from the last index to the first and gives each a tree row
 * (visibility toggle, name, kind, up and down arrows), a context menu, and a child row whose
 * options show_layer_options gathers. Rows never edit the layer list while it is drawn: swaps,
 * removals and moves are written into MapsPending. The apply_ functions then take them out and
 * apply them, the swap and removal after each map's rows and the move once after the whole table.
 */
#include "gui/sidebar/layers.h"

#include <imgui.h>

#include "appstate/app_state.h"
#include "controllers/grid_removal.h"
#include "gui/located_items.h"
#include "gui/map/infrastructure/compositor_adapters.h"
#include "gui/sidebar/layer_options.h"
#include "gui/sidebar/tree_table.h"
#include "gui/widgets.h"
#include "gui/windows/derivative_creation_window.h"

namespace quorlith::gui::sidebar {
namespace {

void layer_context_menu(const LayerRows& rows, std::size_t index) {
    const RenderLayer& layer = rows.map.layers[index];
    // Only the index is recorded; apply_layer_removal erases the layer after this map's rows are
    // drawn, so the loop in show_layer_rows never sees a shrinking list.
    if (menu_entry("Remove layer")) rows.pending.layer_removal = index;
    // Keeps the submenu at least as wide as the other context menus; it applies to the next window
    // only, so it is repeated before each BeginMenu.
    ImGui::SetNextWindowSizeConstraints(ImVec2(kContextMenuMinWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    const bool derivative_open = ImGui::BeginMenu("Add Derivative");
    note_item("Add Derivative");
    if (derivative_open) {
        add_derivative_entries(rows.state.derivative_kinds, *rows.state.windows, rows.map.id, layer);
        ImGui::EndMenu();
    }
    // With a single map there is nowhere to move to; the list comes from map_list, taken before
    // the table, not from state.maps.
    if (rows.map_list.size() >= 2) {
        ImGui::SetNextWindowSizeConstraints(ImVec2(kContextMenuMinWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
        const bool move_open = ImGui::BeginMenu("Move to map");
        note_item("Move to map");
        if (move_open) {
            for (const MapListEntry& target : rows.map_list) {
                if (target.id == rows.map.id) continue;
                // Scoped by map id, so two maps with the same name still get distinct entries.
                ImGui::PushID(static_cast<int>(target.id.value));
                if (menu_entry(target.name.c_str()))
                    rows.pending.move = PendingLayerMove{index, rows.map.id, target.id};
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
    }
    // The zoom targets the source that feeds the layer's output, not the map.
    if (menu_entry("Zoom to")) rows.state.zoom_request = ZoomRequest{ZoomKind::Source, layer.output.source_id.value};
}

void layer_row_content(const LayerRows& rows, std::size_t index) {
    RenderLayer& layer = rows.map.layers[index];
    const std::size_t count = rows.map.layers.size();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, 1.0f));
    if (selectable_label(layer.visible ? "◉" : "○", layer.visible)) layer.visible = !layer.visible;
    note_item("layer visibility " + layer.name);
    ImGui::SameLine();
    // The kind and the arrows keep their room at the row's end; a long name gives way.
    const std::string kind(to_string(layer.layer_type));
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float arrow_padding = 2.0f * ImGui::GetStyle().FramePadding.x;
    // Room kept at the row's end: the kind text, both arrow glyphs with their button padding, and
    // three spacings (name to kind, kind to ▴, ▴ to ▾).
    const float trailing = ImGui::CalcTextSize(kind.c_str()).x + ImGui::CalcTextSize("▴").x +
                           ImGui::CalcTextSize("▾").x + 2.0f * arrow_padding + 3.0f * spacing;
    const float name_left = ImGui::GetCursorScreenPos().x;
    // The name keeps at least kLeastNameWidth beside the trailing items; fitted_text then gives it
    // only what is left.
    require_panel_reach(name_left + kLeastNameWidth + trailing);
    fitted_text(layer.name, ImGui::GetContentRegionAvail().x - trailing);
    note_item("layer " + layer.name);
    ImGui::SameLine();
    ImGui::TextUnformatted(kind.c_str());
    ImGui::SameLine();
    // Rows are drawn from the last index down, so a higher index sits higher on screen and ▴ swaps
    // with index + 1. With 3 layers, index 2 is the top row and its ▴ is disabled.
    ImGui::BeginDisabled(index + 1 >= count);
    if (ImGui::SmallButton("▴")) rows.pending.layer_swap = std::pair{index, index + 1};
    ImGui::EndDisabled();
    note_item("▴ " + layer.name);
    ImGui::SameLine();
    // Index 0 is the bottom row, with no layer below to swap with.
    ImGui::BeginDisabled(index == 0);
    if (ImGui::SmallButton("▾")) rows.pending.layer_swap = std::pair{index, index - 1};
    ImGui::EndDisabled();
    note_item("▾ " + layer.name);
    ImGui::PopStyleVar();
}

} // namespace

void show_layer_rows(const LayerRows& rows) {
    // Counts down from size - 1 to 0 without wrapping the unsigned index; an empty list draws
    // nothing.
    for (std::size_t i = rows.map.layers.size(); i-- > 0;) {
        ImGui::PushID(static_cast<int>(i));
        rows.table.row(
            RowOptions{}, [&] { layer_row_content(rows, i); }, [&] { layer_context_menu(rows, i); });
        // The options row is a child of the layer row, so TreeTable draws it only while that row
        // is expanded.
        rows.table.children([&] {
            rows.table.row(RowOptions{}, [&] { show_layer_options(rows, rows.map.layers[i]); });
        });
        ImGui::PopID();
    }
}

void show_layer_options(const LayerRows& rows, RenderLayer& layer) {
    Compositor& compositor = *rows.state.compositor;
    Guarded<Graph>& graph = *compositor.graph();
    // Both lookups run under the statistics lock that show_maps_table holds for the whole table.
    const std::optional<ValueRange> value_range = rows.statistics.get_value_range(layer.output, graph);
    CompositorTileValues tiles(rows.state.compositor);
    const TileStatistics* statistics = rows.statistics.get_stats_for_source(layer.output, graph, tiles);
    const DerivativeGraph* derivative = nullptr;
    // A stale derivative id leaves derivative null, so the options show no parameter rows.
    if (layer.derivative_graph_id) {
        const auto it = rows.state.derivative_graphs.find(*layer.derivative_graph_id);
        if (it != rows.state.derivative_graphs.end()) derivative = &it->second;
    }
    layer_options_ui(LayerOptionsInputs{layer.name, layer.output, layer.colormap, layer.opacity, *rows.state.colormaps,
                                        statistics, compositor, value_range, derivative, awaits_range(layer)});
}

void apply_layer_swap(MapInstance& map, MapsPending& pending) {
    // Taking the request clears it, so a swap is applied at most once even if this is called
    // again.
    const auto swap = std::exchange(pending.layer_swap, std::nullopt);
    if (!swap) return;
    auto& layers = map.layers;
    // Indices from an earlier frame may no longer exist; then nothing is swapped.
    if (swap->first >= layers.size() || swap->second >= layers.size()) return;
    std::swap(layers[swap->first], layers[swap->second]);
}

void apply_layer_removal(AppState& state, MapInstance& map, MapsPending& pending) {
    const auto index = std::exchange(pending.layer_removal, std::nullopt);
    if (!index || *index >= map.layers.size()) return;
    const RenderLayer& layer = map.layers[*index];
    if (layer.derivative_graph_id) {
        if (auto it = state.derivative_graphs.find(*layer.derivative_graph_id); it != state.derivative_graphs.end()) {
            // Moved out before the erase so the graph outlives its map entry while its nodes are
            // taken from the compositor.
            const DerivativeGraph derivative = std::move(it->second);
            state.derivative_graphs.erase(it);
            quorlith::remove_derivative_nodes(*state.compositor, derivative);
        }
    }
    map.layers.erase(map.layers.begin() + static_cast<std::ptrdiff_t>(*index));
}

void apply_layer_move(AppState& state, MapsPending& pending) {
    const auto move = std::exchange(pending.move, std::nullopt);
    if (!move) return;
    const auto source = state.maps.find(move->source);
    // The target is looked up first: a target removed in this frame must not cost the layer.
    const auto target = state.maps.find(move->target);
    if (source == state.maps.end() || target == state.maps.end()) return;
    auto& layers = source->second.layers;
    if (move->layer_index >= layers.size()) return;
    // Appended at the end of the target's layers, which is its top-most row.
    RenderLayer layer = std::move(layers[move->layer_index]);
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(move->layer_index));
    target->second.layers.push_back(std::move(layer));
}

} // namespace quorlith::gui::sidebar

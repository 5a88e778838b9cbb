#include "gui/sidebar/grids.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "appstate/app_state.h"
#include "gui/located_items.h"
#include "gui/map/grid_layers.h"
#include "gui/sidebar/layers.h"
#include "gui/sidebar/tree_table.h"
#include "gui/widgets.h"
#include "platform/child_process.h"
#include "controllers/pyramids.h"
#include "util/log.h"

namespace quorlith::gui::sidebar::grids {
namespace {

constexpr const char* kTarget = "quorlith::gui::sidebar::grids";
constexpr float kDetailsRowHeight = 20.0f;
constexpr const char* kWarning = "\xe2\x9a\xa0"; // ⚠

const char* status_text(PyramidStatus status) {
    switch (status) {
    case PyramidStatus::Yes: return "Yes";
    case PyramidStatus::Converting: return "Converting";
    case PyramidStatus::No: break;
    }
    return "No";
}

void add_layer_and_zoom(AppState& state, MapInstance& map, GridMetadata& grid) {
    const auto layer = add_grid_layer(map, state.projection, *state.compositor, state.colormaps->set, grid);
    if (layer) state.zoom_request = ZoomRequest{ZoomKind::Source, layer->output.source_id.value};
}

// A grid row's own widgets: its name and, while pyramids are missing, the warning.
void grid_row_content(const GridMetadata& grid) {
    // The warning keeps its room; a long name gives way.
    const bool warn = grid.pyramid_status == PyramidStatus::No;
    const float trailing = warn ? ImGui::CalcTextSize(kWarning).x + ImGui::GetStyle().ItemSpacing.x : 0.0f;
    require_panel_reach(ImGui::GetCursorScreenPos().x + kLeastNameWidth + trailing);
    fitted_text(grid.name, ImGui::GetContentRegionAvail().x - trailing);
    note_item("grid " + grid.name);
    if (!warn) return;
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(120, 120, 0, 255));
    ImGui::TextUnformatted(kWarning);
    ImGui::PopStyleColor();
    note_item("grid warning " + grid.name);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kMissingPyramidsHint);
}

} // namespace

std::vector<std::pair<std::string, std::string>> grid_detail_rows(const GridMetadata& grid) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("Type", grid.is_rgba ? "Color" : "Data");
    if (grid.extent) {
        const Extent& e = *grid.extent;
        rows.emplace_back("Size (m)", fmt::format("{:.0f}x{:.0f}", std::abs(e.max_x - e.min_x), std::abs(e.max_y - e.min_y)));
    }
    if (grid.resolution)
        rows.emplace_back("Resolution (px)", fmt::format("{}x{}", grid.resolution->first, grid.resolution->second));
    rows.emplace_back("Pyramids", status_text(grid.pyramid_status));
    return rows;
}

void grid_table_rows(const GridMetadata& grid) {
    if (!ImGui::BeginTable("details", 2, ImGuiTableFlags_None)) return;
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    for (const auto& [label, value] : grid_detail_rows(grid)) {
        ImGui::TableNextRow(ImGuiTableRowFlags_None, kDetailsRowHeight);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(label.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(value.c_str());
    }
    ImGui::EndTable();
}

bool grid_context_menu(AppState& state, GridMetadata& grid, TaskList& tasks, pyramids::GdaladdoProbe& probe) {
    if (!state.maps.empty()) {
        ImGui::SetNextWindowSizeConstraints(ImVec2(kContextMenuMinWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
        const bool existing_open = ImGui::BeginMenu("Add to existing map");
        note_item("Add to existing map");
        if (existing_open) {
            for (auto& [id, map] : state.maps) {
                ImGui::PushID(static_cast<int>(id.value));
                if (menu_entry(fmt::format("Add to \"{}\"", map.name).c_str())) add_layer_and_zoom(state, map, grid);
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
    }
    // The maps are not the rows being drawn here, so the new one goes in at once.
    if (menu_entry("Add to new map")) {
        MapInstance map;
        map.id = next_map_id();
        map.name = grid.name;
        map.visible = true;
        add_layer_and_zoom(state, map, grid);
        // Kept even when the grid could not be shown on it.
        const MapId id = map.id;
        state.maps.insert_or_assign(id, std::move(map));
    }
    if (menu_entry("Zoom to")) state.zoom_request = ZoomRequest{ZoomKind::Grid, grid.id.value};
    if (grid.pyramid_status == PyramidStatus::No) {
        probe.start();
        if (probe.available() && menu_entry("Create missing pyramids")) {
            if (const auto program = platform::find_program("gdaladdo"))
                pyramids::create_missing_pyramids(grid, tasks, *program);
            else
                QLOG_ERROR(kTarget, "gdaladdo is no longer on the search path");
        }
    }
    return menu_entry("Remove");
}

void remove_grid(AppState& state, GridId id, TaskList& tasks) {
    const auto found = state.grids.find(id);
    if (found == state.grids.end()) return;
    // Dropping the task ends the tool and waits for its thread.
    std::erase_if(tasks, [&](const std::unique_ptr<BackgroundTask>& task) {
        const auto* build = dynamic_cast<const pyramids::PyramidBuildTask*>(task.get());
        if (build == nullptr || build->grid() != id) return false;
        QLOG_INFO(kTarget, "The grid {} is removed: its pyramid build is stopped", found->second.name);
        return true;
    });
    const std::optional<SourceId> node = found->second.source_id();
    state.grids.erase(found);
    if (!node) return;

    std::set<SourceId> fed{*node};
    {
        auto graph = state.compositor->graph()->lock();
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [source_id, source] : graph->sources()) {
                if (fed.contains(source_id)) continue;
                const auto inputs = graph->get_assigned_inputs(source_id);
                if (!inputs) continue;
                if (std::any_of(inputs->begin(), inputs->end(),
                                [&](const SlotId& input) { return fed.contains(input.source_id); })) {
                    fed.insert(source_id);
                    grew = true;
                }
            }
        }
    }
    for (auto& [map_id, map] : state.maps) {
        auto& layers = map.layers;
        layers.erase(std::remove_if(layers.begin(), layers.end(),
                                    [&](const RenderLayer& layer) { return fed.contains(layer.output.source_id); }),
                     layers.end());
    }
    std::vector<DerivativeGraph> derivatives;
    for (auto it = state.derivative_graphs.begin(); it != state.derivative_graphs.end();) {
        const DerivativeGraph& derivative = it->second;
        const bool reads_grid = fed.contains(derivative.output.source_id) ||
                                std::any_of(derivative.nodes.begin(), derivative.nodes.end(),
                                            [&](SourceId n) { return fed.contains(n); });
        if (!reads_grid) {
            ++it;
            continue;
        }
        derivatives.push_back(std::move(it->second));
        it = state.derivative_graphs.erase(it);
    }
    {
        auto graph = state.compositor->graph()->lock();
        for (const SourceId source : fed) {
            state.compositor->render_queue()->lock()->cancel_requests_for_source(source);
            graph->sources().erase(source);
        }
    }
    for (const DerivativeGraph& derivative : derivatives) remove_derivative_nodes(*state.compositor, derivative);
}

void grid_table_ui(AppState& state) { grid_table_ui(state, pyramids::gdaladdo_probe()); }

void grid_table_ui(AppState& state, pyramids::GdaladdoProbe& probe) {
    // Held across the rows and any open menu: its pyramid entry appends a task.
    auto tasks = state.tasks->lock();
    std::optional<GridId> removal;
    TreeTable::show(kGridsTable, [&](TreeTable& table) {
        // A plain reference: clang 14 cannot capture structured bindings in lambdas.
        for (auto& entry : state.grids) {
            auto& grid = entry.second;
            table.row(
                RowOptions{}, [&] { grid_row_content(grid); },
                [&] {
                    if (grid_context_menu(state, grid, *tasks, probe)) removal = entry.first;
                });
            // The details sit one level in, behind the blank glyph of a row without children.
            table.children([&] { table.row(RowOptions{}, [&] { grid_table_rows(grid); }); });
        }
    });
    // After the rows: they iterate the grids.
    if (removal) remove_grid(state, *removal, *tasks);
}

} // namespace quorlith::gui::sidebar::grids

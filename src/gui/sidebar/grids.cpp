/*
 * Draws the side panel's grid table. Each grid gets a row with its fitted name, plus a warning
 * glyph and hint tooltip while pyramids are missing, and one child row with a two-column details
 * table. The row's context menu adds the grid to an existing or new map and zooms to it, zooms to
 * the grid, starts pyramid creation through gdaladdo when the probe reports it available, or asks
 * for removal. The task list stays locked for the whole table, and removal runs after the rows
 * using that same list.
 */
#include "gui/sidebar/grids.h"

#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "appstate/app_state.h"
#include "controllers/grid_removal.h"
#include "gui/located_items.h"
#include "gui/map/grid_layers.h"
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

// Only Yes and Converting have their own text; every other status reads "No".
const char* status_text(PyramidStatus status) {
    switch (status) {
    case PyramidStatus::Yes: return "Yes";
    case PyramidStatus::Converting: return "Converting";
    case PyramidStatus::No: break;
    }
    return "No";
}

void add_layer_and_zoom(AppState& state, MapInstance& map, GridMetadata& grid) {
    // The zoom goes to the new layer's output source, and only when add_grid_layer returned a
    // layer.
    const auto layer = add_grid_layer(map, state.projection, *state.compositor, state.colormaps->set, grid);
    if (layer) state.zoom_request = ZoomRequest{ZoomKind::Source, layer->output.source_id.value};
}

// A grid row's own widgets: its name and, while pyramids are missing, the warning.
void grid_row_content(const GridMetadata& grid) {
    // The warning keeps its room; a long name gives way.
    const bool warn = grid.pyramid_status == PyramidStatus::No;
    // Room kept for the glyph and the gap before it. With a glyph 13 px wide and an 8 px spacing,
    // the name loses 21 px.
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

// The rows always begin with Type and end with Pyramids; Size and Resolution appear only when
// known. Size uses absolute extents rounded to whole metres, so x from 100 to 350.4 and y from 0
// to 200 give "250x200"; a resolution of 1024 by 768 gives "1024x768".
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
    // Returns early without EndTable, since a table that did not begin must not be ended.
    if (!ImGui::BeginTable("details", 2, ImGuiTableFlags_None)) return;
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    for (const auto& [label, value] : grid_detail_rows(grid)) {
        // Each detail row is at least kDetailsRowHeight tall.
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
        // The submenu is at least as wide as the other context menus.
        ImGui::SetNextWindowSizeConstraints(ImVec2(kContextMenuMinWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
        const bool existing_open = ImGui::BeginMenu("Add to existing map");
        note_item("Add to existing map");
        if (existing_open) {
            for (auto& [id, map] : state.maps) {
                // The map ID keeps apart the entries of maps that share a name.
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
        // The new map is named after the grid, and the layer is added before the map is moved into
        // state.maps.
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
        // The probe is started each time this menu shows a grid without pyramids. The entry
        // appears only once the probe reports gdaladdo available.
        probe.start();
        if (probe.available() && menu_entry("Create missing pyramids")) {
            // The program is looked up again at click time; if it is gone, the error is only
            // logged.
            if (const auto program = platform::find_program("gdaladdo"))
                pyramids::create_missing_pyramids(grid, tasks, *program);
            else
                QLOG_ERROR(kTarget, "gdaladdo is no longer on the search path");
        }
    }
    // True when "Remove" was clicked; the caller records the grid's ID.
    return menu_entry("Remove");
}

// Uses the shared gdaladdo probe.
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
                    // Only the ID is kept here; the grid is removed after the table is drawn.
                    if (grid_context_menu(state, grid, *tasks, probe)) removal = entry.first;
                });
            // The details sit one level in, behind the blank glyph of a row without children.
            table.children([&] { table.row(RowOptions{}, [&] { grid_table_rows(grid); }); });
        }
    });
    // After the rows: they iterate the grids.
    if (removal) quorlith::remove_grid(state, *removal, *tasks);
}

} // namespace quorlith::gui::sidebar::grids

/*
 * Lays out the side panel's sections in one scrolling child window: Maps with "Create new map",
 * Grids with "Load...", Annotations, then two disabled placeholders. The map list is taken once
 * before the Maps table and handed on to the Grids section.
 */
#include "gui/sidebar/side_panel.h"

#include <imgui.h>

#include "appstate/app_state.h"
#include "gui/file_handlers.h"
#include "gui/located_items.h"
#include "gui/sidebar/annotations.h"
#include "gui/sidebar/grids.h"
#include "gui/sidebar/maps.h"
#include "gui/widgets.h"
#include "platform/file_dialogs.h"

namespace quorlith {
namespace {

void show_grids_section(AppState& state, const gui::sidebar::MapList& /*map_list*/) {
    gui::sidebar::grids::grid_table_ui(state);
}


bool panel_button(const char* label) {
    const bool clicked = ImGui::Button(label);
    gui::note_item(label);
    return clicked;
}

} // namespace

void show_side_panel(AppState& state) {
    // The sections grow with their rows: the panel scrolls once they pass its height.
    ImGui::BeginChild("##side_panel_scroll", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_None);
    // The guard's destructor calls EndChild on every way out of the function, keeping BeginChild
    // and EndChild paired.
    struct EndChild {
        ~EndChild() { ImGui::EndChild(); }
    } const end;
    gui::heading("Maps");
    // A map created by the button below joins state.maps after this list was taken, so it shows in
    // the move menus from the next frame.
    const gui::sidebar::MapList map_list = gui::sidebar::take_map_list(state);
    gui::sidebar::show_maps_table(state, map_list);
    if (panel_button("Create new map")) gui::sidebar::create_new_map(state);

    ImGui::Separator();
    gui::heading("Grids");
    show_grids_section(state, map_list);
    if (panel_button("Load...")) {
        // Blocks the frame while the dialog is open; a cancelled dialog does nothing.
        const auto path = platform::file_dialogs()->open_file("", {{"GeoTiff", {"tif", "tiff"}}}, {});
        if (path) file_handlers::load_grid_file(state, *path);
    }
    ImGui::Separator();

    gui::heading("Annotations");
    gui::sidebar::show_annotations_section(state);
    ImGui::Separator();

    // The two sections below draw but never react to input.
    ImGui::BeginDisabled();
    gui::heading("Derivatives");
    ImGui::Button("Add new...##derivatives");
    ImGui::Separator();
    gui::heading("ML Workflows");
    ImGui::Button("Add new...##ml_workflows");
    ImGui::EndDisabled();
}

} // namespace quorlith

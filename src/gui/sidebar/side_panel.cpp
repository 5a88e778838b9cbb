#include "gui/sidebar/side_panel.h"

#include <imgui.h>

#include "appstate/app_state.h"
#include "gui/sidebar/grids.h"

namespace quorlith {

void show_side_panel(AppState& state) {
    if (ImGui::CollapsingHeader("Maps", ImGuiTreeNodeFlags_DefaultOpen)) {
        for (const auto& [id, map] : state.maps) {
            ImGui::PushID(static_cast<int>(id.value));
            if (ImGui::Selectable(map.name.c_str(), state.selected_map == id)) state.selected_map = id;
            ImGui::Indent();
            for (auto it = map.layers.rbegin(); it != map.layers.rend(); ++it) ImGui::TextUnformatted(it->name.c_str());
            ImGui::Unindent();
            ImGui::PopID();
        }
    }
    if (ImGui::CollapsingHeader("Grids", ImGuiTreeNodeFlags_DefaultOpen)) gui::sidebar::grids::grid_table_ui(state);
    if (ImGui::CollapsingHeader("Annotations", ImGuiTreeNodeFlags_DefaultOpen))
        for (const auto& [id, layer] : state.annotation_layers) ImGui::TextUnformatted(layer.name.c_str());
}

} // namespace quorlith

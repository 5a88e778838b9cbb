/*
 * Edits a copy of a map's name in a text field and writes it to the map on Accept. A successful
 * Accept or Cancel sets close_, which should_close reports.
 */
#include "gui/windows/rename_map_window.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "appstate/app_state.h"
#include "gui/located_items.h"

namespace quorlith {

RenameMapWindow::RenameMapWindow(std::uint64_t id, MapId map, std::string current_name)
    : name_(current_name), title_("Rename map " + current_name), id_(id), map_(map) {}

void RenameMapWindow::show_contents(AppState& state) {
    ImGui::InputText("##name", &name_);
    gui::note_item("name");
    ImGui::Separator();
    if (ImGui::Button("Accept")) accept(state);
    gui::note_item("Accept");
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) close_ = true;
    gui::note_item("Cancel");
}

void RenameMapWindow::accept(AppState& state) {
    // An empty name or a missing map leaves the window open, so the name can be edited again.
    if (name_.empty()) return;
    const auto map = state.maps.find(map_);
    if (map == state.maps.end()) return;
    map->second.name = name_;
    close_ = true;
}

} // namespace quorlith

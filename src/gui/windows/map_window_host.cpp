#include "gui/windows/map_window_host.h"

#include <algorithm>

#include <imgui.h>

#include "appstate/app_state.h"
#include "gui/windows/map_plugins/view_navigation.h"

namespace quorlith {

void MapWindowHost::show_contents(AppState& state) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const ImVec2 size(std::max(available.x, 1.0f), std::max(available.y, 1.0f));
    ImGui::InvisibleButton("map_area", size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle |
                               ImGuiButtonFlags_MouseButtonRight);
    MapArea area;
    area.window_id = id_;
    area.map_id = map_id_;
    area.rect = MapAreaRect{origin.x, origin.y, size.x, size.y};
    area.hovered = ImGui::IsItemHovered();
    area.double_clicked = area.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    area.dragged = ImGui::IsItemActive() && (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) ||
                                             ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.0f));

    state.map_area_tables->lock()->requested_areas.insert_or_assign(id_, MapAreaRequest{{size.x, size.y}, map_id_});

    auto plugins = state.map_plugin_lists->lock();
    if (auto list = plugins->find(id_); list != plugins->end())
        for (const auto& plugin : list->second) plugin->show(area, state);
}

std::unique_ptr<WindowBehaviour> create_map_window(AppState& state, std::uint64_t map_id) {
    const auto map = state.maps.find(MapId{map_id});
    std::string name = map != state.maps.end() ? map->second.name : std::string();
    auto window = std::make_unique<MapWindowHost>(std::move(name), MapId{map_id}, next_window_id());
    MapPluginList plugins;
    plugins.push_back(std::make_unique<ViewNavigation>());
    state.map_plugin_lists->lock()->insert_or_assign(window->id(), std::move(plugins));
    return window;
}

} // namespace quorlith

/*
 * Hosts one map window. show_contents lays out the map area, builds the MapArea description that
 * plugins read, and then runs the show of the window's plugins in list order. create_map_window
 * builds the window and registers its plugin list. The paint hooks copy the map_plugin_lists
 * handle so that, at paint time, they can lock it and find this window's plugins again.
 */
#include "gui/windows/map_window_host.h"

#include <imgui.h>

#include "appstate/app_state.h"
#include "gui/windows/map_plugins/annotation_tool.h"
#include "gui/windows/map_plugins/view_navigation.h"

namespace quorlith {

void MapWindowHost::show_contents(AppState& state) {
    // A missing map passes nullptr: the title stays as it is, but the area is still laid out and
    // painted.
    const auto map = state.maps.find(window_.map_id());
    // The paint hooks run inside the toolkit's paint, after this frame's update.
    PluginPaintHooks hooks = [plugins = state.map_plugin_lists](std::uint64_t window_id) {
        auto lists = plugins->lock();
        // A window with no registered list paints no plugins.
        if (auto list = lists->find(window_id); list != lists->end())
            for (const auto& plugin : list->second) plugin->paint(window_id);
    };
    const MapAreaLayout layout = show_map_area(window_, map != state.maps.end() ? &map->second : nullptr,
                                               state.map_area_tables, state.compositor, std::move(hooks));
    MapArea area;
    area.window_id = window_.id();
    area.map_id = window_.map_id();
    // Converts the min/max corners into an origin plus width and height.
    area.rect = MapAreaRect{layout.area.min_x, layout.area.min_y, layout.area.max_x - layout.area.min_x,
                            layout.area.max_y - layout.area.min_y};
    area.hovered = layout.hovered;
    area.double_clicked = layout.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // With a threshold of zero, any movement while the area is active counts. Only left and middle
    // drags count; right drags do not.
    area.dragged = layout.active && (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) ||
                                     ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.0f));

    // The lock is held across every show call. Plugins run in registration order, so view
    // navigation comes before the annotation tool.
    auto plugins = state.map_plugin_lists->lock();
    if (auto list = plugins->find(window_.id()); list != plugins->end())
        for (const auto& plugin : list->second) plugin->show(area, state);
}

std::unique_ptr<WindowBehaviour> create_map_window(AppState& state, std::uint64_t map_id) {
    const auto map = state.maps.find(MapId{map_id});
    // A map that is not found gives an empty title.
    std::string name = map != state.maps.end() ? map->second.name : std::string();
    auto window = std::make_unique<MapWindowHost>(std::move(name), MapId{map_id}, next_window_id());
    MapPluginList plugins;
    plugins.push_back(std::make_unique<ViewNavigation>());
    plugins.push_back(std::make_unique<AnnotationTool>());
    // Replaces any list already stored under this window id.
    state.map_plugin_lists->lock()->insert_or_assign(window->id(), std::move(plugins));
    return window;
}

} // namespace quorlith

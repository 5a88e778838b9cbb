#include "gui/status_bar.h"

#include <fmt/format.h>
#include <imgui.h>

#include "appstate/app_state.h"

namespace quorlith {

void show_status_bar(AppState& state) {
    const QueueSummary summary = state.compositor->get_queue_summary();
    ImGui::Text("%s", fmt::format("{:>3} loading", summary.total_requests).c_str());
    {
        auto tasks = state.tasks->lock();
        if (!tasks->empty()) {
            ImGui::SameLine();
            ImGui::TextUnformatted("|");
            ImGui::SameLine();
            ImGui::Text("%s", fmt::format("{} background task{} are executing", tasks->size(),
                                          tasks->size() == 1 ? "" : "s")
                                  .c_str());
        }
    }
    if (state.cursor_position) {
        ImGui::SameLine();
        ImGui::TextUnformatted("|");
        ImGui::SameLine();
        const std::string text = format_coordinate(state.coord_display_mode, state.cursor_position->x,
                                                   state.cursor_position->y, state.projection);
        ImGui::TextUnformatted(text.c_str());
    }
    ImGui::SameLine();
    if (state.projection.projection_from_grid) {
        ImGui::Text("%s", fmt::format("EPSG: {}", state.projection.projection_code).c_str());
    } else {
        ImGui::Text("%s", fmt::format("EPSG: ({})", state.projection.projection_code).c_str());
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Initial projection code. Load a GeoTIFF file to set the project projection.");
    }
}

} // namespace quorlith

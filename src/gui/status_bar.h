#pragma once
// The row along the bottom of the main window: atlas gauge, loading bar, background
// tasks, pointer coordinates, projection, build version and "Report Problem".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "gui/map/infrastructure/render_queue.h"
#include "util/clock.h"

namespace quorlith {

struct AppState;
class TileCache;

namespace gui {

// How full the atlas is in this frame and how full the RAM cache is.
struct AtlasGauge {
    std::uint64_t used_this_frame = 0; // reserved slots and slots used after the last status bar
    std::uint64_t layers = 0;
    std::uint64_t ram_entries = 0;
    std::uint64_t ram_capacity = 0;

    float gpu_share() const;
    float ram_share() const;
};

// Walks the atlas slots once; the caller holds the tile-cache lock.
AtlasGauge measure_atlas(const TileCache& cache, TimePoint last_status_time, TimePoint now);

// The gauge's fill colour for a GPU share, from the style's selection colour.
ImVec4 gauge_fill_colour(ImVec4 selection, float gpu_share);
// The RAM overlay drawn over a nearly full gauge, or nothing at or below 0.9.
bool gauge_shows_ram(float gpu_share);
ImVec4 gauge_ram_colour(ImVec4 selection);
std::array<std::string, 2> atlas_tooltip(const AtlasGauge& gauge);

// Updates the peak with this frame's total and gives the share of the burst already done.
float loading_share(std::uint64_t total, std::uint64_t& peak);
std::string loading_text(std::uint64_t total);
std::array<std::string, 4> loading_tooltip(const QueueSummary& summary);

std::string background_tasks_label(std::size_t tasks);
std::string projection_label(std::uint32_t code, bool from_grid);
inline constexpr const char* kInitialProjectionHint =
    "Initial projection code. Load a GeoTIFF file to set the project projection.";

// Draws the row into the current window; `version` is the build's eight hex digits.
void status_bar_ui(AppState& state, std::string_view version);

} // namespace gui

// The frame's status bar with this build's version. The caller stores the time after it
// in last_status_time: the next gauge counts the slots used since.
void show_status_bar(AppState& state);

} // namespace quorlith

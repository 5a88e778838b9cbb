/*
 * Draws the status bar's row from left to right: a square atlas gauge, a loading bar, the count of
 * running tasks, the pointer's coordinates with a menu of coordinate modes, the projection code,
 * and the version with a problem-report button. The free functions after the anonymous namespace
 * turn the tile cache, the request queue and plain counts into shares, colours and strings, and
 * the drawing functions only lay those out. AppState carries the state between frames:
 * last_status_time decides which GPU slots count as used, and loading.peak is the loading bar's
 * reference count. Every part after the gauge starts with SameLine, so status_bar_ui must run
 * inside the window that holds the bar.
 */
#include "gui/status_bar.h"

#include <algorithm>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "appstate/app_state.h"
#include "error_reporting/error_reporting.h"
#include "gui/widgets.h"

namespace quorlith {
namespace gui {
namespace {

// Gap, in points, between the reserved item box and the frame drawn inside it, on every side.
constexpr float kInset = 2.0f;
constexpr float kLoadingBarWidth = 200.0f;

// A zero whole gives 0 instead of dividing by zero; the division is done in double before
// narrowing to float.
float share(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0f : static_cast<float>(static_cast<double>(part) / static_cast<double>(whole));
}

// Text drawn through the toolkit's text path, so it is logged like every label.
void centred_text(const ImRect& box, const std::string& text) {
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    // Centres the text on the box by shifting the box's centre back by half the measured text
    // size.
    ImGui::RenderText(ImVec2(box.GetCenter().x - size.x * 0.5f, box.GetCenter().y - size.y * 0.5f), text.c_str());
}

// The version menu's entry and the red button both call this, so they open the same link.
void report_problem() { error_reporting::open_in_browser(error_reporting::build_issue_report_link()); }

// Draws a square as tall as a frame, filled from the bottom by the GPU share, with a tooltip of
// GPU and RAM sizes.
void atlas_gauge(AppState& state, float height) {
    AtlasGauge gauge;
    {
        // The cache lock lives only in this block, so it is released before any drawing.
        auto cache = state.compositor->tile_cache()->lock();
        gauge = measure_atlas(*cache, state.last_status_time, std::chrono::steady_clock::now());
    }
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // The Dummy reserves the square as an item, so the IsItemHovered check below refers to the
    // gauge.
    ImGui::Dummy(ImVec2(height, height));
    const ImRect inner(pos.x + kInset, pos.y + kInset, pos.x + height - kInset, pos.y + height - kInset);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec4 selection = ImGui::GetStyle().Colors[ImGuiCol_Header];
    const float g = gauge.gpu_share();
    const auto bottom_fill = [&](float fraction, ImVec4 colour) {
        // The fraction is clamped to 0..1 so the fill never goes past the frame; e.g. 0.5 in a
        // 16-point inner box puts the top 8 points above the bottom.
        const float top = inner.Max.y - std::clamp(fraction, 0.0f, 1.0f) * inner.GetHeight();
        draw->AddRectFilled(ImVec2(inner.Min.x, top), inner.Max, ImGui::ColorConvertFloat4ToU32(colour));
    };
    bottom_fill(g, gauge_fill_colour(selection, g));
    // The RAM share is drawn over the GPU fill only when the GPU share is above 0.9; e.g. GPU 0.95
    // and RAM 0.5 show the RAM colour in the lower half and the GPU colour from there up to 95 %.
    if (gauge_shows_ram(g)) bottom_fill(gauge.ram_share(), gauge_ram_colour(selection));
    draw->AddRect(inner.Min, inner.Max, ImGui::GetColorU32(ImGuiCol_Border));
    if (ImGui::IsItemHovered()) {
        const auto lines = atlas_tooltip(gauge);
        ImGui::BeginTooltip();
        for (const auto& line : lines) ImGui::TextUnformatted(line.c_str());
        ImGui::EndTooltip();
    }
}

void loading_bar(AppState& state, float height) {
    const QueueSummary summary = state.compositor->get_queue_summary();
    // Updates state.loading.peak as a side effect, so it must run exactly once per frame.
    const float fill = loading_share(summary.total_requests, state.loading.peak);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(kLoadingBarWidth, height));
    const ImRect inner(pos.x + kInset, pos.y + kInset, pos.x + kLoadingBarWidth - kInset, pos.y + height - kInset);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The bar grows from the left by the fill share of the inner width.
    draw->AddRectFilled(inner.Min, ImVec2(inner.Min.x + fill * inner.GetWidth(), inner.Max.y),
                        ImGui::GetColorU32(ImGuiCol_Header));
    draw->AddRect(inner.Min, inner.Max, ImGui::GetColorU32(ImGuiCol_Border));
    // Read right after the Dummy, so it is the bar's hover state and not that of anything drawn
    // later.
    const bool hovered = ImGui::IsItemHovered();
    centred_text(inner, loading_text(summary.total_requests));
    if (hovered) {
        const auto lines = loading_tooltip(summary);
        ImGui::BeginTooltip();
        for (const auto& line : lines) ImGui::TextUnformatted(line.c_str());
        ImGui::EndTooltip();
    }
}

void background_tasks(AppState& state) {
    // The lock is held until the function returns, including the tooltip's loop over the tasks.
    auto tasks = state.tasks->lock();
    // With no tasks nothing is drawn, not even the separator.
    if (tasks->empty()) return;
    ImGui::SameLine();
    vertical_separator();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(background_tasks_label(tasks->size()).c_str());
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    if (ImGui::BeginTable("background tasks", 2)) {
        for (const auto& task : *tasks) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(task->title().c_str());
            ImGui::TableNextColumn();
            // Progress is taken as a percentage and capped at a full bar.
            const float fraction = std::min(static_cast<float>(task->progress()) / 100.0f, 1.0f);
            ImGui::ProgressBar(fraction, ImVec2(150.0f, 0.0f), "");
        }
        ImGui::EndTable();
    }
    ImGui::EndTooltip();
}

void pointer_coordinates(AppState& state) {
    // Without a pointer position the coordinates, their separator and their menu are all left out.
    if (!state.cursor_position) return;
    const MapPoint point = *state.cursor_position;
    ImGui::SameLine();
    vertical_separator();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(format_coordinate(state.coord_display_mode, point.x, point.y, state.projection).c_str());
    // The menu opens on right-clicking the coordinate text; each entry shows the current point in
    // that mode.
    if (!begin_context_menu("coordinate modes")) return;
    for (const CoordDisplayMode mode :
         {CoordDisplayMode::DecimalDegrees, CoordDisplayMode::DecimalMinutes, CoordDisplayMode::DegressMinutesSeconds}) {
        // The mode pushed as an id keeps the entries apart even when two of them format to the
        // same text.
        ImGui::PushID(static_cast<int>(mode));
        if (ImGui::Selectable(format_coordinate(mode, point.x, point.y, state.projection).c_str())) {
            state.coord_display_mode = mode;
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopID();
    }
    ImGui::EndPopup();
}

void projection(const AppState& state) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    // A projection from a grid is shown plain; otherwise the code is shown in parentheses with a
    // hint on hover.
    const bool from_grid = state.projection.projection_from_grid;
    ImGui::TextUnformatted(projection_label(state.projection.projection_code, from_grid).c_str());
    if (!from_grid && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kInitialProjectionHint);
}

void version_and_report(std::string_view version) {
    const std::string label = fmt::format("Version {}", version);
    const float label_width = ImGui::CalcTextSize(label.c_str()).x;
    const float button = button_width("Report Problem");
    const auto version_label = [&] {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label.c_str());
        if (!begin_context_menu("version menu")) return;
        if (ImGui::Button("Report Error...")) {
            report_problem();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    };
    // There is room when the label, the button and three item spacings fit in what is left of the
    // row.
    const bool room = ImGui::GetContentRegionAvail().x > label_width + button + 3.0f * ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine();
    if (room) {
        // The first next() places the label against the right edge and the second places the
        // button to its left.
        RightToLeft right;
        right.next(label_width);
        version_label();
        right.next(button);
    } else {
        // A narrow window: they follow the projection instead of overlapping it.
        version_label();
        // Keeps the button on the label's line in the narrow layout.
        ImGui::SameLine();
    }
    // Premultiplied linear (0.7, 0, 0, 0.7) is full red at 70 % opacity.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.0f, 0.0f, 0.7f));
    // The colour push covers only this button.
    if (ImGui::Button("Report Problem")) report_problem();
    ImGui::PopStyleColor();
}

} // namespace

// Slots counted this frame out of all layers the atlas may hold.
float AtlasGauge::gpu_share() const { return share(used_this_frame, layers); }
float AtlasGauge::ram_share() const { return share(ram_entries, ram_capacity); }

// Counts GPU slots that are reserved, or used since the last status bar.
AtlasGauge measure_atlas(const TileCache& cache, TimePoint last_status_time, TimePoint now) {
    AtlasGauge gauge;
    // Ages from now, as the slots' last uses are compared with the last status bar.
    const Duration since_status = now - last_status_time;
    for (const GpuSlotState& slot : cache.gpu_entry_table()) {
        const bool reserved = slot.kind == GpuSlotState::Kind::Reserved;
        // now - last_use < now - last_status_time holds exactly when the slot was last used after
        // the last status time.
        const bool used = slot.kind == GpuSlotState::Kind::Used && now - slot.last_use < since_status;
        if (reserved || used) ++gauge.used_this_frame;
    }
    const TileCacheStatistics statistics = cache.get_statistics();
    gauge.layers = cache.layer_capacity(); // the share of what the atlas may hold, however far it has grown
    gauge.ram_entries = statistics.ram_entries;
    gauge.ram_capacity = statistics.ram_capacity;
    return gauge;
}

// Keeps the selection colour below a quarter, swaps its green and blue from a quarter up to three
// quarters, and uses (blue, blue, red) from three quarters up.
ImVec4 gauge_fill_colour(ImVec4 c, float gpu_share) {
    if (gpu_share < 0.25f) return c;
    if (gpu_share < 0.75f) return ImVec4(c.x, c.z, c.y, c.w);
    return ImVec4(c.z, c.z, c.x, c.w);
}

bool gauge_shows_ram(float gpu_share) { return gpu_share > 0.9f; }

// The selection colour with red and blue swapped.
ImVec4 gauge_ram_colour(ImVec4 c) { return ImVec4(c.z, c.y, c.x, c.w); }

std::array<std::string, 2> atlas_tooltip(const AtlasGauge& gauge) {
    // Each tile counts as 0.25 MB; e.g. 40 tiles show as 10.0 MB.
    const auto mb = [](std::uint64_t tiles) { return static_cast<double>(tiles) * 0.25; };
    return {fmt::format("GPU: {:>3.1f} / {:>3.1f} MB", mb(gauge.used_this_frame), mb(gauge.layers)),
            fmt::format("RAM: {:>3.1f} / {:>3.1f} MB", mb(gauge.ram_entries), mb(gauge.ram_capacity))};
}

// The peak resets when the queue empties and rises with the count; e.g. 40 requests set the peak
// to 40 and fill 0, and 10 later fill 1 - 10/40 = 0.75.
float loading_share(std::uint64_t total, std::uint64_t& peak) {
    if (total == 0 || total > peak) peak = total;
    if (total == 0) return 0.0f;
    return 1.0f - share(total, std::max<std::uint64_t>(peak, 1));
}

// The count is right-aligned in three characters, so the centred text does not shift as it
// changes.
std::string loading_text(std::uint64_t total) { return fmt::format("{:>3} loading", total); }

std::array<std::string, 4> loading_tooltip(const QueueSummary& s) {
    return {fmt::format("Total Requests: {} ", s.total_requests),
            fmt::format("Asynchronous: {} @ {:.1f}/s", s.cpu_steps, s.cpu_rate),
            fmt::format("OpenGL: {} @ {:.1f}/s", s.gpu_steps, s.gpu_rate),
            fmt::format("MipMap: {} @ {:.1f}/s", s.mipmaps, s.mipmap_rate)};
}

std::string background_tasks_label(std::size_t tasks) {
    // The verb stays plural for one task, as users know it.
    return fmt::format("{} background task{} are executing", tasks, tasks == 1 ? "" : "s");
}

// e.g. code 4326 gives "EPSG: 4326" from a grid and "EPSG: (4326)" otherwise.
std::string projection_label(std::uint32_t code, bool from_grid) {
    return from_grid ? fmt::format("EPSG: {}", code) : fmt::format("EPSG: ({})", code);
}

// The gauge and the loading bar share one line; each later part calls SameLine itself.
void status_bar_ui(AppState& state, std::string_view version) {
    const float height = ImGui::GetFrameHeight();
    atlas_gauge(state, height);
    ImGui::SameLine();
    loading_bar(state, height);
    background_tasks(state);
    pointer_coordinates(state);
    projection(state);
    version_and_report(version);
}

} // namespace gui

// Passes the build's version string to the status bar.
void show_status_bar(AppState& state) { gui::status_bar_ui(state, error_reporting::GIT_VERSION); }

} // namespace quorlith

#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quorlith {

// "Quorlith", or "Quorlith - " and the project name.
std::string window_title(std::string_view project_name);

// Opens the first file dropped in this frame by its extension; the others are ignored.
void handle_dropped_files(std::span<const std::filesystem::path> dropped,
                          const std::function<void(const std::filesystem::path&)>& load_grid_file,
                          const std::function<void(const std::filesystem::path&)>& import_shapefile);

// What may keep frames coming when no input arrives.
struct RepaintDemand {
    // Running tasks change nothing on screen but their progress until they end: they are polled
    // every kTaskPollSeconds, not in every frame the machine can draw.
    std::size_t tasks_left = 0;
    // A task finished in this frame after the panels had drawn it as running: the next frame
    // shows its outcome (the new layer, the closed window, the status bar without it).
    bool tasks_finished = false;
    // A dialog opened after this frame's dialog pass, or one the pass laid out unseen.
    bool dialogs_unsettled = false;
    std::uint64_t queued_requests = 0;
    // A "zoom to" request that a shown map window can work on: it moves one step per frame.
    bool zoom_pending = false;
    // A change made in this frame that the frame did not show yet: the view moved, a
    // colormap range was re-ranged after the map windows had drawn, or a map window's title
    // followed its renamed map after its title bar was drawn.
    bool view_unsettled = false;
    // The gdaladdo probe had not ended when the frame began and has been started: a grid
    // menu drawn in this frame may lack the entry that its end brings.
    bool probe_pending = false;
    // The shown style designer applied a style or font set in this frame.
    bool designer_pending = false;
    // Text of this frame needs letters the font atlas lacks and no font was looked for yet: the
    // atlas takes them in before the next frame.
    bool letters_wanted = false;
    // A designer worker's result is still to come: polled like a running task, as its file
    // dialog may stay open for long.
    bool designer_awaiting = false;
};

// The frame asks for another one at once while any of these but running tasks and designer workers holds.
bool frame_needs_repaint(const RepaintDemand& demand);

// How often running tasks are polled when nothing else asks for frames.
inline constexpr double kTaskPollSeconds = 0.1;

} // namespace quorlith

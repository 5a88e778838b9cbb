/*
 * Small helpers of the frame: the window title from the project name, the routing of the first
 * dropped file to whichever of the two loaders passed in fits its kind, and the test of whether
 * anything asks for another frame at once. Every dropped file that is not opened is logged, so a
 * drop that does nothing can be traced.
 */
#include "app/app_frame.h"

#include "gui/dropped_files.h"
#include "util/log.h"

namespace quorlith {
namespace {
constexpr const char* kTarget = "quorlith::app";
} // namespace

std::string window_title(std::string_view project_name) {
    // For example "" gives "Quorlith" and "Hills" gives "Quorlith - Hills".
    if (project_name.empty()) return "Quorlith";
    return "Quorlith - " + std::string(project_name);
}

void handle_dropped_files(std::span<const std::filesystem::path> dropped,
                          const std::function<void(const std::filesystem::path&)>& load_grid_file,
                          const std::function<void(const std::filesystem::path&)>& import_shapefile) {
    // Index 0 is the only one first_dropped_file may open: of three files dropped together, two
    // are logged here.
    for (std::size_t i = 1; i < dropped.size(); ++i)
        QLOG_INFO(kTarget, "The dropped file {} is not opened: only the first of the files dropped together is",
                  dropped[i].string());
    const auto request = gui::first_dropped_file(dropped);
    if (!request) {
        // An empty drop logs nothing; a first file of another kind is logged.
        if (!dropped.empty())
            QLOG_INFO(kTarget, "The dropped file {} is not opened: only grids (.tif, .tiff) and shapefiles (.shp) are",
                      dropped.front().string());
        return;
    }
    switch (request->action) {
    case gui::DroppedFileAction::LoadGrid: load_grid_file(request->path); break;
    case gui::DroppedFileAction::ImportShapefile: import_shapefile(request->path); break;
    case gui::DroppedFileAction::Ignore: break;
    }
}

bool frame_needs_repaint(const RepaintDemand& demand) {
    return demand.tasks_finished || demand.dialogs_unsettled || demand.queued_requests > 0 || demand.zoom_pending || demand.view_unsettled ||
           demand.probe_pending || demand.designer_pending || demand.letters_wanted;
}

} // namespace quorlith

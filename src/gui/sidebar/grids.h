#pragma once
// The body of the side panel's "Grids" section: one collapsible row per grid with its
// details and its context menu (put it on a map, zoom to it, build missing pyramids).
#include <string>
#include <utility>
#include <vector>

#include "types/gui_types/window_types.h"
#include "types/map_types/grid_types.h"

namespace quorlith {
struct AppState;
namespace pyramids {
class GdaladdoProbe;
}
} // namespace quorlith

namespace quorlith::gui::sidebar::grids {

inline constexpr const char* kMissingPyramidsHint =
    "Missing some recommended pyramid entries, loading the image may be slow.";

// Label and value of each row of a grid's details table, in order.
std::vector<std::pair<std::string, std::string>> grid_detail_rows(const GridMetadata& grid);

// Draws every grid's row, holding the task list for the pyramid entry of the menus.
void grid_table_ui(AppState& state);
// Same, asking `probe` whether gdaladdo is there.
void grid_table_ui(AppState& state, pyramids::GdaladdoProbe& probe);

// The details table of one grid.
void grid_table_rows(const GridMetadata& grid);

// The entries of a grid's context menu, inside the open menu; `tasks` is the locked list.
// True when "Remove" was chosen: the caller removes the grid (remove_grid of
// controllers/grid_removal.h) once the rows are drawn.
bool grid_context_menu(AppState& state, GridMetadata& grid, TaskList& tasks, pyramids::GdaladdoProbe& probe);

} // namespace quorlith::gui::sidebar::grids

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
// True when "Remove" was chosen: the caller removes the grid once the rows are drawn.
bool grid_context_menu(AppState& state, GridMetadata& grid, TaskList& tasks, pyramids::GdaladdoProbe& probe);

// "Remove": a running overview build of the grid is stopped and dropped first (its end would
// open the grid again); then every layer that shows the grid's node, or a node fed by it however
// indirectly (its derivatives), leaves every map; the derivative graphs of those nodes go, the
// nodes fed by the grid's node and that node itself leave the graph, each after its queued tile
// requests are cancelled, and the other nodes of those derivative graphs go by the rule of the
// layer menu (kept while another node takes them as input). A saved project needs every grid
// node to have its grid, so nothing that reads the grid may stay. A project save in progress
// works from its own copy and is not touched. `tasks` is the locked task list.
void remove_grid(AppState& state, GridId grid, TaskList& tasks);

} // namespace quorlith::gui::sidebar::grids

#pragma once
// Taking a grid out of the open project, and with it everything that reads it.

#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/derivatives.h"
#include "types/gui_types/window_types.h"
#include "types/map_types/grid_types.h"

namespace quorlith {

struct AppState;

// A running overview build of the grid is stopped and dropped first (its end would open the
// grid again); then every layer that shows the grid's node, or a node fed by it however
// indirectly (its derivatives), leaves every map; the derivative graphs of those nodes go, the
// nodes fed by the grid's node and that node itself leave the graph, each after its queued tile
// requests are cancelled, and the other nodes of those derivative graphs go by the rule of
// remove_derivative_nodes. A saved project needs every grid node to have its grid, so nothing
// that reads the grid may stay. A project save in progress works from its own copy and is not
// touched. `tasks` is the locked task list; an unknown grid changes nothing.
void remove_grid(AppState& state, GridId grid, TaskList& tasks);

// Drops each node of the derivative graph, in node order, unless another node of the
// graph takes one of its outputs as an input. Each dropped node's queued tile requests
// are cancelled first, so no queued step names a node that is gone. Locks the graph,
// then the render queue.
void remove_derivative_nodes(Compositor& compositor, const DerivativeGraph& derivative);

} // namespace quorlith

#pragma once
#include <optional>

#include "gui/map/colormaps.h"
#include "gui/map/infrastructure/compositor.h"
#include "types/map_types/grid_types.h"
#include "types/map_types/map_instance_types.h"
#include "types/map_types/project_projection.h"

namespace quorlith {

// Appends a layer showing the grid to the map and returns it, or nothing when the grid's
// source cannot be opened (only logged). The grid's node is created on first use and its
// id recorded in the grid; later layers of the same grid reuse it. Locks the graph.
std::optional<RenderLayer> add_grid_layer(MapInstance& map, const ProjectProjection& projection,
                                          Compositor& compositor, const ColormapSet& colormaps, GridMetadata& grid);

} // namespace quorlith

#pragma once
// Putting a grid on a map. Needs the map records and the decoder.
#if __has_include("types/map_types/map_instance_types.h") && __has_include(<quandrel/decoder.h>)
#define QUORLITH_HAS_GRID_LAYERS 1

#include <optional>
#include <span>
#include <string>

#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/graph.h"
#include "types/map_types/grid_types.h"
#include "types/map_types/map_instance_types.h"
#include "types/map_types/project_projection.h"
#include "util/guarded.h"

namespace quorlith {

// The grid's GeoTiffSource node: the recorded one (fatal when the graph lacks it),
// or a new one opened, added and recorded in the grid. None when the file does not open.
std::optional<SourceId> get_or_create_source(GridMetadata& grid, Graph& graph, const ProjectProjection& project);

// Adds a layer showing the grid at the end of the map's layers and returns it, or
// nullptr (logged) when the grid's source does not open. The pointer is valid
// until the map's layer list changes.
RenderLayer* add_grid_layer(MapInstance& map, const ProjectProjection& project, Guarded<Graph>& graph,
                            std::span<const std::string> colormap_names, GridMetadata& grid);
RenderLayer* add_grid_layer(MapInstance& map, const ProjectProjection& project, const Compositor& compositor,
                            std::span<const std::string> colormap_names, GridMetadata& grid);

} // namespace quorlith

#endif

#pragma once
#include <cstdint>
#include <optional>

#include "util/map_projection.h"

namespace quorlith {

// The projection every grid is shown in. Project map coordinates are projected
// coordinates minus the origin.
struct ProjectProjection {
    MapProjectionHandle projection;
    Point2 origin;
    std::uint32_t projection_code = 0;
    bool projection_from_grid = false;

    Point2 to_map(Point2 projected) const { return {projected.x - origin.x, projected.y - origin.y}; }
    Point2 to_projected(Point2 map) const { return {map.x + origin.x, map.y + origin.y}; }
};

inline constexpr std::uint32_t kDefaultProjectionCode = 25833;

// EPSG 25833 with origin (0, 0), as set up at start.
ProjectProjection default_project_projection();

// The project projection an EPSG code names, as the first grid or a saved project gives the code;
// none when the projection database lacks it (or it is no projected system).
std::optional<ProjectProjection> project_projection_for_code(std::uint32_t code, Point2 origin, bool from_grid);

// What the first grid opened does to the project projection. A grid whose EPSG code the database
// knows makes that the project's projection, so that the code shown is the one the map is drawn in
// and the grid keeps its own axes; but once something was placed in the current projection
// (`placed`: annotation layers), the projection stays, and so does the code naming it.
// Either way the projection counts as taken from a grid afterwards.
void take_projection_from_first_grid(ProjectProjection& projection, std::optional<std::uint32_t> grid_code,
                                     bool placed);

} // namespace quorlith

#pragma once
#include <cstdint>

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

} // namespace quorlith

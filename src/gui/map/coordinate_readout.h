#pragma once
#include <cstdint>
#include <string>

#include "types/map_types/project_projection.h"

namespace quorlith {

enum class CoordDisplayMode : std::uint8_t { DecimalDegrees = 0, DecimalMinutes = 1, DegressMinutesSeconds = 2 };

// The geographic position of a point in project map coordinates, latitude first,
// such as "(45.500° N, 12.250° E)".
std::string format_coordinate(CoordDisplayMode mode, double x, double y, const ProjectProjection& project);

} // namespace quorlith

/*
 * Builds ProjectProjection values from EPSG codes looked up through epsg_projection, and applies
 * the first opened grid's code to the project's projection.
 */
#include "types/map_types/project_projection.h"

#include "util/fatal.h"

namespace quorlith {

ProjectProjection default_project_projection() {
    auto projection = epsg_projection(kDefaultProjectionCode);
    // The default code has to resolve; a database without it ends the program instead of returning
    // an empty projection.
    if (!projection) fatal("projection database lacks EPSG 25833");
    return ProjectProjection{std::move(projection), {0.0, 0.0}, kDefaultProjectionCode, false};
}

std::optional<ProjectProjection> project_projection_for_code(std::uint32_t code, Point2 origin, bool from_grid) {
    auto projection = epsg_projection(code);
    if (!projection) return std::nullopt;
    return ProjectProjection{std::move(projection), origin, code, from_grid};
}

void take_projection_from_first_grid(ProjectProjection& projection, std::optional<std::uint32_t> grid_code,
                                     bool placed) {
    // An unknown grid code leaves the projection and origin unchanged, yet the flag below is still
    // set.
    if (grid_code && !placed)
        if (auto taken = project_projection_for_code(*grid_code, projection.origin, true)) projection = *taken;
    projection.projection_from_grid = true;
}

} // namespace quorlith

#include "types/map_types/project_projection.h"

#include "util/fatal.h"

namespace quorlith {

ProjectProjection default_project_projection() {
    auto projection = epsg_projection(kDefaultProjectionCode);
    if (!projection) fatal("projection database lacks EPSG 25833");
    return ProjectProjection{std::move(projection), {0.0, 0.0}, kDefaultProjectionCode, false};
}

} // namespace quorlith

#pragma once
// Triangulation of a simple ring in n log n time whatever its shape: a sweep splits it
// into x-monotone pieces, each of which is cut in linear time. Ear cutting is faster on
// ordinary rings but slows to n squared on combs, zig-zags and spirals; this is where
// those go.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "types/map_types/earcut.h"

namespace quorlith {

// `coords` holds x0, y0, x1, y1, ... of one ring in either winding; the closing edge is
// implicit. Vertex indices three per triangle, n - 2 triangles for a ring of n vertices that
// do not lie on one line. None when the ring is not simple in the strict sense (two vertices
// at one place, a vertex on another edge, an edge doubling back on the one before it, a
// coordinate that is not finite), or when `keep_going` answered false.
std::optional<std::vector<std::uint32_t>> monotone_triangulation(std::span<const double> coords,
                                                                 const KeepGoing& keep_going = {});

} // namespace quorlith

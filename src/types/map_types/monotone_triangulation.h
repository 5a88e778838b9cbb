#pragma once
// Triangulation of a ring that does not cross itself, in n log n time whatever its shape:
// a sweep splits it into x-monotone pieces, each of which is cut in linear time. Ear
// cutting is faster on ordinary rings but slows to n squared on combs, zig-zags and
// spirals, and finds no ear on many rings that touch themselves; this is where those go.
//
// The ring may touch itself: vertices at one place (two loops meeting at a vertex, a hole
// joined to the outside by a bridge of no width), a vertex on another edge, edges running
// over each other along one line. Such a ring is cut as the region it winds around: edges
// on one line count by their direction, so a bridge walked there and back bounds nothing,
// and every place with a winding number other than 0 is covered once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "types/map_types/crossing_point.h"
#include "types/map_types/keep_going.h"

namespace quorlith {

// `coords` holds x0, y0, x1, y1, ... of one ring in either winding; the closing edge is
// implicit. Vertex indices three per triangle, each triangle turning the way the ring turns
// around it; n - 2 triangles for a simple ring of n vertices not all on one line. None when
// two edges cross (meet at a point inside both), a coordinate is not finite, or
// `keep_going` answered false.
std::optional<std::vector<std::uint32_t>> monotone_triangulation(std::span<const double> coords,
                                                                 const KeepGoing& keep_going = {});

// The same for a ring cut at its crossings, decided on where its corners lie exactly: cut at
// every crossing, it only touches itself, whatever rounding did to the crossing points.
std::optional<std::vector<std::uint32_t>> monotone_triangulation(std::span<const CutPoint> ring,
                                                                 const KeepGoing& keep_going = {});

} // namespace quorlith

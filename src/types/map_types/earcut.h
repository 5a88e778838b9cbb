#pragma once
// Ear-cutting triangulation of one simple ring without holes. Debian packages no C++
// ear cutter, so this is a port of the well-known linked-list method of the earcut
// libraries: ears first, then filtered ears, then cured local crossings, then splits;
// rings of more than 80 vertices look for vertices inside an ear through a z-order
// curve index. That keeps ordinary rings near n log n, but not combs, saw blades or
// spirals, and on a ring that crosses itself its triangles reach outside the ring: polygons
// are cut by the monotone triangulation (split at their crossings), and this cutter stays
// as a reference for tests and benchmarks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "types/map_types/keep_going.h"

namespace quorlith {

struct EarcutResult {
    std::vector<std::uint32_t> indices; // vertex indices, three per triangle
    std::optional<std::string> error;   // set when the input cannot be triangulated at all
    bool stopped = false;               // the caller's check asked to stop; indices are partial
    bool exhausted = false;             // the work limit was reached; indices are partial
};

// `coords` holds x0, y0, x1, y1, ... of one ring in either winding; the closing edge
// is implicit. A degenerate or self-crossing ring gives whatever triangles it gives
// (possibly none); only malformed input (an odd number of coordinates, more vertices
// than 32-bit indices reach) is an error. A `work_limit` other than 0 stops the cutting after
// about that many vertex visits (`exhausted`): ear cutting is quadratic on some rings
// (combs, zig-zags, spirals).
EarcutResult earcut(std::span<const double> coords, const KeepGoing& keep_going = {},
                    std::uint64_t work_limit = 0);

} // namespace quorlith

#pragma once
// Ear-cutting triangulation of one simple ring without holes. Debian packages no C++
// ear cutter, so this is a compact one of our own, after the well-known linked-list
// method (ears first, then filtered ears, then cured local crossings, then splits).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorlith {

struct EarcutResult {
    std::vector<std::uint32_t> indices; // vertex indices, three per triangle
    std::optional<std::string> error;   // set when the input cannot be triangulated at all
};

// `coords` holds x0, y0, x1, y1, ... of one ring in either winding; the closing edge
// is implicit. A degenerate or self-crossing ring gives whatever triangles it gives
// (possibly none); only malformed input (an odd number of coordinates, more vertices
// than 32-bit indices reach) is an error.
EarcutResult earcut(std::span<const double> coords);

} // namespace quorlith

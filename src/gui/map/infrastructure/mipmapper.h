#pragma once
#include <array>
#include <cstdint>

#include "gl/gl.h"
#include "types/map_types/tile_data.h"

namespace quorlith {

// Builds atlas layer dest from the four finer tiles in child order: the mean of the
// non-NaN samples for Float tiles, the alpha-weighted mean colour for Rgba tiles.
void gl_dispatch_mipmap(TileDataKind kind, gl::GLname atlas_r32f, gl::GLname atlas_rgba8, std::uint32_t dest,
                        const std::array<std::uint32_t, 4>& sources);

} // namespace quorlith

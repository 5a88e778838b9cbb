#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "types/map_types/tile_data.h"

namespace quorlith {

// The built-in height picture: 256 rows of 256 bytes, row 0 its top edge.
std::span<const std::uint8_t, 65536> quorlith_logo_heights();

// One tile of the logo over `extent`: the picture spans map units 0 to 256 on
// both axes, one unit per picture sample, heights h / 256, NaN off the picture;
// none when the tile does not overlap the extent.
std::optional<TileData> compute_logo_tile(const Extent& extent, TileCoord tile);

} // namespace quorlith

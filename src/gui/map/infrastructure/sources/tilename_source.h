#pragma once
#include "types/map_types/tile_data.h"

namespace quorlith {

// The diagnostic tile of (L, x, y): a line along its left and lower edges and
// the texts "X: x", "Y: y", "Z: L" centred in three bands, reading upright with
// rows ascending in map y.
TileData compute_tilename_tile(TileCoord tile);

} // namespace quorlith

#pragma once
#include "types/map_types/tile_data.h"

namespace quorlith {

// 65,536 uniform values in [0, 1) with 24-bit resolution from this thread's
// generator, seeded by the system: every call gives new values.
TileData compute_random_tile();

} // namespace quorlith

#pragma once
#include "types/map_types/source_traits.h"
#include "types/map_types/tile_data.h"

namespace quorlith {

// The diagnostic tile of (L, x, y): a line along its left and lower edges and
// the texts "X: x", "Y: y", "Z: L" centred in three bands, reading upright with
// rows ascending in map y.
TileData compute_tilename_tile(TileCoord tile);

// Diagnostic overlay naming every tile; no extent, every level.
class TilenamesSource final : public TileSource {
public:
    std::string_view name() const override { return "TilenamesSource"; }
    void compute(const TileRequest& request, ComputeSteps& steps) const override;
    std::uint64_t source_hash() const override { return 3; }
};

} // namespace quorlith

#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "types/map_types/source_traits.h"
#include "types/map_types/tile_data.h"

namespace quorlith {

// The built-in height picture: 256 rows of 256 bytes, row 0 its top edge.
std::span<const std::uint8_t, 65536> quorlith_logo_heights();

// One tile of the logo over `extent`: the picture spans map units 0 to 256 on
// both axes, one unit per picture sample, heights h / 256, NaN off the picture;
// none when the tile does not overlap the extent.
std::optional<TileData> compute_logo_tile(const Extent& extent, TileCoord tile);

// The built-in height map as a graph node; its tiles are CPU steps.
class QuorlithLogoSource final : public TileSource {
public:
    explicit QuorlithLogoSource(const Extent& extent) : extent_(extent) {}
    std::string_view name() const override { return "QuorlithLogoSource"; }
    void compute(const TileRequest& request, ComputeSteps& steps) const override;
    std::optional<Extent> extent() const override { return extent_; }
    // Half, single and double picture pixels per tile pixel.
    std::optional<LevelRange> level_range() const override { return LevelRange{-1, 1}; }
    std::uint64_t source_hash() const override { return 1; }

private:
    Extent extent_;
};

} // namespace quorlith

#pragma once
#include "types/map_types/source_traits.h"
#include "types/map_types/tile_data.h"

namespace quorlith {

// 65,536 uniform values in [0, 1) with 24-bit resolution from this thread's
// generator, seeded by the system: every call gives new values.
TileData compute_random_tile();

// Diagnostic source of uniform noise over an extent. Its hash is a constant, so a
// cached random tile is shown again until it is evicted.
class RandomSource final : public TileSource {
public:
    explicit RandomSource(const Extent& extent) : extent_(extent) {}
    std::string_view name() const override { return "RandomSource"; }
    void compute(const TileRequest& request, ComputeSteps& steps) const override;
    std::optional<Extent> extent() const override { return extent_; }
    std::optional<LevelRange> level_range() const override { return LevelRange{0, 1}; }
    std::uint64_t source_hash() const override { return 4; }

private:
    Extent extent_;
};

} // namespace quorlith

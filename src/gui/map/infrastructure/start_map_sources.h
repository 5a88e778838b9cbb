#pragma once
// Temporary nodes for the start map until the derivative source nodes are in: the logo
// as a CPU source and a hillshade node that draws nothing yet.
#include "types/map_types/source_traits.h"

namespace quorlith {

class QuorlithLogoSource final : public TileSource {
public:
    explicit QuorlithLogoSource(const Extent& extent) : extent_(extent) {}
    std::string_view name() const override { return "QuorlithLogoSource"; }
    void compute(const TileRequest& request, ComputeSteps& steps) const override;
    std::optional<Extent> extent() const override { return extent_; }
    std::optional<LevelRange> level_range() const override { return LevelRange{-1, 1}; }
    std::uint64_t source_hash() const override { return 1; }

private:
    Extent extent_;
};

} // namespace quorlith

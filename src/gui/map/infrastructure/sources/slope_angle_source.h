#pragma once
#include <optional>

#include "gui/map/infrastructure/sources/node_support.h"
#include "types/map_types/source_traits.h"
#include "util/guarded.h"

namespace quorlith {

// Slope angle (output 0) and aspect (output 1) of the "DEM" input; one GPU step
// over the 3 x 3 input block fills both output tiles.
class SlopeAngleSource final : public TileSource {
public:
    std::string_view name() const override { return "Slope"; }
    std::span<const SlotDescriptor> inputs() const override;
    std::span<const SlotDescriptor> outputs() const override;
    std::optional<SlotId> input_slot(std::size_t index) const override;
    // Either output yields the same step. Fatal "No input assigned" without an input.
    void compute(const TileRequest& request, ComputeSteps& steps) const override;
    std::optional<ValueRange> value_range(const SlotId& output) const override;
    void set_input(std::string_view input, const SlotId& upstream) override;
    std::optional<SlotId> get_input(std::string_view input) const override;
    std::uint64_t source_hash() const override;

private:
    DemInput input_;
};

// Fatal "Slope tile wasn't there" / "Aspect tile wasn't there" when an output is
// missing, and fatal unless nine inputs arrive.
GpuStepFn make_slope_angle_step();

} // namespace quorlith

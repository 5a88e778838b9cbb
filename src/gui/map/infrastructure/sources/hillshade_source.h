#pragma once
#include <array>
#include <optional>

#include "gui/map/infrastructure/sources/node_support.h"
#include "types/map_types/source_traits.h"
#include "util/guarded.h"

namespace quorlith {

// Shaded relief of the "DEM" input, computed on the GPU over the 3 x 3 block of
// input tiles around each tile.
class HillshadeSource final : public TileSource {
public:
    static constexpr float kDefaultAzimuth = 0.0f;
    static constexpr float kDefaultElevation = 45.0f;

    std::string_view name() const override { return "Hillshade"; }
    std::span<const SlotDescriptor> inputs() const override;
    std::span<const SlotDescriptor> outputs() const override;
    std::optional<SlotId> input_slot(std::size_t index) const override;
    // Fatal "No input assigned" without an input.
    void compute(const TileRequest& request, ComputeSteps& steps) const override;
    std::optional<ValueRange> value_range(const SlotId& output) const override;
    // The ranges are advisory: stored values are neither clamped nor wrapped.
    void set_parameter(std::string_view name, float value) override;
    std::optional<float> get_parameter(std::string_view name) const override;
    std::optional<ParameterRange> parameter_range(std::string_view name) const override;
    std::span<const std::string_view> parameter_names() const override;
    void set_input(std::string_view input, const SlotId& upstream) override;
    std::optional<SlotId> get_input(std::string_view input) const override;
    std::uint64_t source_hash() const override;

private:
    struct Parameters {
        float azimuth = kDefaultAzimuth;
        float elevation = kDefaultElevation;
    };
    // Lock order: input, then parameters.
    DemInput input_;
    mutable Guarded<Parameters> parameters_;
};

// The GPU step of one hillshade tile; it owns only the light direction. Fatal
// "Output tile wasn't there" without an output, and fatal unless nine inputs arrive.
GpuStepFn make_hillshade_step(std::array<float, 3> light_dir);

} // namespace quorlith

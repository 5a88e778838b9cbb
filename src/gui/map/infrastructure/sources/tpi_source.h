#pragma once
#include <optional>

#include "gui/map/infrastructure/sources/tpi_shader.h"
#include "gui/map/infrastructure/sources/node_support.h"
#include "types/map_types/source_traits.h"
#include "util/guarded.h"

namespace quorlith {

// Fast topographic position index of the "DEM" input: mean height in the inner
// disc minus mean height in the outer disc, each read from a coarser level of
// the input so that it spans at most "Resolution" samples.
class FastTPISource final : public TileSource {
public:
    static constexpr float kDefaultInnerRadius = 1.0f;
    static constexpr float kDefaultOuterRadius = 10.0f;
    static constexpr float kDefaultResolution = 5.0f;

    std::string_view name() const override { return "FastTPI"; }
    std::span<const SlotDescriptor> inputs() const override;
    std::span<const SlotDescriptor> outputs() const override;
    std::optional<SlotId> input_slot(std::size_t index) const override;
    // 18 input requests: the inner 3 x 3 block, then the outer one. Fatal "No
    // input assigned" without an input.
    void compute(const TileRequest& request, ComputeSteps& steps) const override;
    std::optional<ValueRange> value_range(const SlotId& output) const override;
    // Radii below zero (and NaN) are stored as 0; the resolution is rounded and made
    // odd but stored unclamped: compute clamps it into the offered range before use.
    void set_parameter(std::string_view name, float value) override;
    std::optional<float> get_parameter(std::string_view name) const override;
    std::optional<ParameterRange> parameter_range(std::string_view name) const override;
    std::span<const std::string_view> parameter_names() const override;
    void set_input(std::string_view input, const SlotId& upstream) override;
    std::optional<SlotId> get_input(std::string_view input) const override;
    std::uint64_t source_hash() const override;

private:
    struct Radii {
        float inner = kDefaultInnerRadius;
        float outer = kDefaultOuterRadius;
    };
    // Lock order: input, then radii, then resolution.
    DemInput input_;
    mutable Guarded<Radii> radii_;
    mutable Guarded<float> resolution_{kDefaultResolution};
};

// The GPU step of one TPI tile, from the plan made at compute time. Fatal
// "Output tile wasn't there" without an output, and fatal unless 18 inputs arrive.
GpuStepFn make_tpi_step(const TpiStepPlan& plan);

} // namespace quorlith

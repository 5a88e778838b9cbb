/*
 * The slope and aspect node of the tile graph. compute queues one GPU step over the nine DEM tiles
 * around the requested tile, and that step writes the two outputs in a single dispatch, slope to
 * outputs[0] and aspect to outputs[1]. The node has no parameters, so its hash covers only the
 * input assignment.
 */
#include "gui/map/infrastructure/sources/slope_angle_source.h"

#include <array>

#include "gui/map/infrastructure/sources/node_support.h"
#include "gui/map/infrastructure/sources/slope_angle_shader.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

// Order matters: the step writes slope to outputs[0] and aspect to outputs[1].
constexpr SlotDescriptor kOutputs[] = {{"Slope Angle", TileDataKind::Float}, {"Aspect", TileDataKind::Float}};

} // namespace

std::span<const SlotDescriptor> SlopeAngleSource::inputs() const { return DemInput::descriptors(); }
std::span<const SlotDescriptor> SlopeAngleSource::outputs() const { return kOutputs; }

std::optional<SlotId> SlopeAngleSource::input_slot(std::size_t index) const {
    return DemInput::slot(source_id(), index);
}

// The input guard is held until the step is queued, so the assignment cannot change in between.
void SlopeAngleSource::compute(const TileRequest& request, ComputeSteps& steps) const {
    auto input = input_.lock();
    if (!*input) fatal("No input assigned");
    GpuStep step;
    push_neighbour_block(step.inputs, **input, request.coord());
    step.function = make_slope_angle_step();
    steps.emplace_back(std::move(step));
}

GpuStepFn make_slope_angle_step() {
    return [](const CancelFlag&, std::uint32_t atlas, std::span<const ResolvedTile> inputs,
              std::span<const ResolvedTile> outputs) {
        // Two checks give separate messages for a missing slope tile and a missing aspect tile.
        if (outputs.empty()) fatal("Slope tile wasn't there");
        if (outputs.size() < 2) fatal("Aspect tile wasn't there");
        // The level comes from the slope output and sets the derivative unit scale.
        const std::int32_t level = outputs[0].key.level;
        if (inputs.size() != 9) fatal("assertion failed: nine inputs arrived");
        gl::require_gl_context();
        const gl::ComputeProgram& program =
            gl::compute_program("slope_angle_program", slope_angle_shader_source, sizeof(SlopeAngleArgs));
        std::array<std::int32_t, 9> layers{};
        for (std::size_t k = 0; k < 9; ++k) layers[k] = shader_layer(inputs[k]);
        dispatch_derivative(
            program, make_slope_angle_args(level, shader_layer(outputs[0]), shader_layer(outputs[1]), layers), atlas);
    };
}

// Ranges follow the shader's formulas; any other output name has none.
std::optional<ValueRange> SlopeAngleSource::value_range(const SlotId& output) const {
    if (output.name == "Slope Angle") return ValueRange{0.0f, 90.0f};
    if (output.name == "Aspect") return ValueRange{0.0f, 360.0f};
    return std::nullopt;
}

void SlopeAngleSource::set_input(std::string_view input, const SlotId& upstream) {
    input_.set(input, upstream);
}

std::optional<SlotId> SlopeAngleSource::get_input(std::string_view input) const {
    return input_.get(input);
}

// Only the input assignment is hashed, so two slope nodes fed the same input hash alike.
std::uint64_t SlopeAngleSource::source_hash() const {
    SipHasher13 hasher;
    hash_input_assignment(hasher, *input_.lock());
    return hasher.finish();
}

} // namespace quorlith

/*
 * Hillshade node of the tile graph. compute copies the current azimuth and elevation, turns them
 * into a light direction on the CPU, and queues one GPU step over the nine DEM tiles around the
 * requested tile. The step captures only that direction, so later parameter changes do not alter a
 * queued step. source_hash covers the input assignment and both parameters, so changing any of
 * them gives a different hash.
 */
#include "gui/map/infrastructure/sources/hillshade_source.h"

#include "gui/map/infrastructure/sources/hillshade_shader.h"
#include "gui/map/infrastructure/sources/node_support.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

// The single output; make_hillshade_step writes only outputs[0].
constexpr SlotDescriptor kOutputs[] = {{"Hillshade", TileDataKind::Float}};
constexpr std::string_view kParameterNames[] = {"Azimuth", "Elevation"};

} // namespace

std::span<const SlotDescriptor> HillshadeSource::inputs() const { return DemInput::descriptors(); }
std::span<const SlotDescriptor> HillshadeSource::outputs() const { return kOutputs; }

std::optional<SlotId> HillshadeSource::input_slot(std::size_t index) const {
    return DemInput::slot(source_id(), index);
}

// The input guard stays held for the whole call, and the parameters are locked while it is held,
// keeping the lock order input then parameters. The parameters are copied in an inner scope so
// their lock is released before the step is built.
void HillshadeSource::compute(const TileRequest& request, ComputeSteps& steps) const {
    auto input = input_.lock();
    if (!*input) fatal("No input assigned");
    Parameters p;
    {
        auto params = parameters_.lock();
        p = *params;
    }
    GpuStep step;
    // Nine requests in row order, so inputs[k] in the step matches the shader's source_layers[k].
    push_neighbour_block(step.inputs, **input, request.coord());
    step.function = make_hillshade_step(hillshade_light_dir(p.azimuth, p.elevation));
    steps.emplace_back(std::move(step));
}

GpuStepFn make_hillshade_step(std::array<float, 3> light_dir) {
    return [light_dir](const CancelFlag&, std::uint32_t atlas, std::span<const ResolvedTile> inputs,
                       std::span<const ResolvedTile> outputs) {
        if (outputs.empty()) fatal("Output tile wasn't there");
        // The level comes from the output tile and sets the derivative unit scale.
        const std::int32_t level = outputs[0].key.level;
        // Checked before any GL call, since the loop below reads exactly nine entries.
        if (inputs.size() != 9) fatal("assertion failed: nine inputs arrived");
        gl::require_gl_context();
        const gl::ComputeProgram& program =
            gl::compute_program("hillshade_program", hillshade_shader_source, sizeof(HillshadeArgs));
        std::array<std::int32_t, 9> layers{};
        for (std::size_t k = 0; k < 9; ++k) layers[k] = shader_layer(inputs[k]);
        dispatch_derivative(program, make_hillshade_args(light_dir, level, shader_layer(outputs[0]), layers), atlas);
    };
}

// Fixed to [0, 1]: the shader stores the clamped dot product of two unit vectors, or NaN.
std::optional<ValueRange> HillshadeSource::value_range(const SlotId&) const { return ValueRange{0.0f, 1.0f}; }

// Names other than the two parameters are ignored; each branch takes the lock only for its own
// write.
void HillshadeSource::set_parameter(std::string_view name, float value) {
    if (name == "Azimuth") parameters_.lock()->azimuth = value;
    else if (name == "Elevation") parameters_.lock()->elevation = value;
}

std::optional<float> HillshadeSource::get_parameter(std::string_view name) const {
    if (name == "Azimuth") return parameters_.lock()->azimuth;
    if (name == "Elevation") return parameters_.lock()->elevation;
    return std::nullopt;
}

std::optional<ParameterRange> HillshadeSource::parameter_range(std::string_view name) const {
    if (name == "Azimuth") return ParameterRange{0.0f, 360.0f};
    if (name == "Elevation") return ParameterRange{0.0f, 90.0f};
    return std::nullopt;
}

std::span<const std::string_view> HillshadeSource::parameter_names() const { return kParameterNames; }

void HillshadeSource::set_input(std::string_view input, const SlotId& upstream) {
    input_.set(input, upstream);
}

std::optional<SlotId> HillshadeSource::get_input(std::string_view input) const {
    return input_.get(input);
}

// Locks input and then parameters, the same order as compute. Each parameter is hashed by its bit
// pattern, so 0.0 and -0.0 give different hashes.
std::uint64_t HillshadeSource::source_hash() const {
    SipHasher13 hasher;
    auto input = input_.lock();
    hash_input_assignment(hasher, *input);
    auto params = parameters_.lock();
    hash_float_parameter(hasher, params->azimuth);
    hash_float_parameter(hasher, params->elevation);
    return hasher.finish();
}

} // namespace quorlith

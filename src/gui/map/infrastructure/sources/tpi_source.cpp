/*
 * Stores the DEM input, two radii and a resolution under separate guards, and turns each tile
 * request into one GPU step. compute snapshots the parameters, plans the inner and outer levels
 * with plan_tpi_step, and requests the neighbour block of each level as the step's inputs. It then
 * attaches make_tpi_step's function, which reads those 18 layers and dispatches the TPI shader.
 * source_hash covers the input and all three parameters, taking the guards in the documented lock
 * order.
 */
#include "gui/map/infrastructure/sources/tpi_source.h"

#include <array>
#include <cmath>

#include "gui/map/infrastructure/sources/node_support.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

constexpr SlotDescriptor kOutputs[] = {{"TPI", TileDataKind::Float}};
constexpr std::string_view kParameterNames[] = {"Inner Radius", "Outer Radius", "Resolution"};

// The comparison is false for NaN, so NaN and negative values both become 0.
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }

// Rounded half away from zero, then made odd.
float odd_resolution(float v) {
    // E.g. 4.4 rounds to 4 and becomes 5, while 6.5 rounds to 7 and stays 7. NaN stays NaN because
    // fmod gives NaN, and compute later clamps it to 3.
    const float r = std::round(v);
    return std::fmod(r, 2.0f) == 0.0f ? r + 1.0f : r;
}

} // namespace

std::span<const SlotDescriptor> FastTPISource::inputs() const { return DemInput::descriptors(); }
std::span<const SlotDescriptor> FastTPISource::outputs() const { return kOutputs; }

std::optional<SlotId> FastTPISource::input_slot(std::size_t index) const {
    return DemInput::slot(source_id(), index);
}

void FastTPISource::compute(const TileRequest& request, ComputeSteps& steps) const {
    // The input guard is taken first and held for the whole call; radii and resolution are then
    // copied under short locks, keeping the lock order.
    auto input = input_.lock();
    Radii radii;
    {
        auto r = radii_.lock();
        radii = *r;
    }
    float resolution = 0.0f;
    {
        auto r = resolution_.lock();
        resolution = *r;
    }
    if (!*input) fatal("No input assigned");
    // The plan clamps the resolution, which bounds both the level search and the shader's window.
    const TpiStepPlan plan = plan_tpi_step(request.coord(), radii.inner, radii.outer, resolution);
    GpuStep step;
    // Inner block first, then outer: make_tpi_args reads layers 0..8 as inner and 9..17 as outer,
    // so swapping these lines swaps the two discs' data.
    push_neighbour_block(step.inputs, **input, plan.inner);
    push_neighbour_block(step.inputs, **input, plan.outer);
    step.function = make_tpi_step(plan);
    steps.emplace_back(std::move(step));
}

GpuStepFn make_tpi_step(const TpiStepPlan& plan) {
    // The plan is captured by value, so later parameter changes do not affect steps already
    // queued.
    return [plan](const CancelFlag&, std::uint32_t atlas, std::span<const ResolvedTile> inputs,
                  std::span<const ResolvedTile> outputs) {
        if (outputs.empty()) fatal("Output tile wasn't there");
        if (inputs.size() != 18) fatal("assertion failed: 18 inputs arrived");
        gl::require_gl_context();
        const gl::ComputeProgram& program = gl::compute_program("tpi_program", tpi_shader_source, sizeof(TPIArgs));
        std::array<std::int32_t, 18> layers{};
        // Layers are taken in arrival order, the order in which compute requested them.
        for (std::size_t k = 0; k < 18; ++k) layers[k] = shader_layer(inputs[k]);
        dispatch_derivative(program, make_tpi_args(plan, shader_layer(outputs[0]), layers), atlas);
    };
}

std::optional<ValueRange> FastTPISource::value_range(const SlotId&) const { return std::nullopt; }

void FastTPISource::set_parameter(std::string_view name, float value) {
    // Unknown names are ignored.
    if (name == "Inner Radius") radii_.lock()->inner = non_negative(value);
    else if (name == "Outer Radius") radii_.lock()->outer = non_negative(value);
    else if (name == "Resolution") *resolution_.lock() = odd_resolution(value);
}

std::optional<float> FastTPISource::get_parameter(std::string_view name) const {
    if (name == "Inner Radius") return radii_.lock()->inner;
    if (name == "Outer Radius") return radii_.lock()->outer;
    if (name == "Resolution") return *resolution_.lock();
    return std::nullopt;
}

std::optional<ParameterRange> FastTPISource::parameter_range(std::string_view name) const {
    if (name == "Resolution") return ParameterRange{kTpiResolutionMin, kTpiResolutionMax};
    return std::nullopt;
}

std::span<const std::string_view> FastTPISource::parameter_names() const { return kParameterNames; }

void FastTPISource::set_input(std::string_view input, const SlotId& upstream) {
    input_.set(input, upstream);
}

std::optional<SlotId> FastTPISource::get_input(std::string_view input) const {
    return input_.get(input);
}

std::uint64_t FastTPISource::source_hash() const {
    SipHasher13 hasher;
    // The input guard first, then radii, then resolution: the same order as compute.
    auto input = input_.lock();
    hash_input_assignment(hasher, *input);
    {
        auto radii = radii_.lock();
        hash_float_parameter(hasher, radii->inner);
        hash_float_parameter(hasher, radii->outer);
    }
    hash_float_parameter(hasher, *resolution_.lock());
    return hasher.finish();
}

} // namespace quorlith

/*
 * Supplies TileSource's default behaviour: no inputs, one Float output named "Float", no
 * parameters, a 0 to 1 value range, and a source id that is set once under a mutex. The step
 * classes hand out their function a single time by swapping it for null.
 */
#include "types/map_types/source_traits.h"

#include "util/fatal.h"

namespace quorlith {

GpuStepFn GpuStep::take_function() {
    if (!function) fatal("GPU step function has already been taken");
    // The stored function is left null, so a second call hits the check above.
    return std::exchange(function, nullptr);
}

CpuStepFn CpuStep::take_function() {
    if (!function) fatal("CPU step function has already been taken");
    return std::exchange(function, nullptr);
}

namespace {
constexpr SlotDescriptor kDefaultOutputs[] = {{"Float", TileDataKind::Float}};
} // namespace

void TileSource::set_source_id(SourceId id) {
    std::lock_guard lock(id_mutex_);
    // Later calls are ignored and the first id is kept.
    if (!id_) id_ = id;
}

SourceId TileSource::source_id() const {
    std::lock_guard lock(id_mutex_);
    if (!id_) fatal("SourceID has not been set");
    return *id_;
}

std::span<const SlotDescriptor> TileSource::inputs() const { return {}; }
std::span<const SlotDescriptor> TileSource::outputs() const { return kDefaultOutputs; }

std::optional<SlotId> TileSource::output_slot(std::size_t index) const {
    auto outs = outputs();
    // The range check comes first, so an out-of-range index yields none even before the id is set;
    // an in-range one calls source_id(), which is fatal until then.
    if (index >= outs.size()) return std::nullopt;
    return SlotId{source_id(), outs[index].name, outs[index].kind};
}

std::optional<SlotId> TileSource::input_slot(std::size_t) const { return std::nullopt; }
std::optional<Extent> TileSource::extent() const { return std::nullopt; }
std::optional<ValueRange> TileSource::value_range(const SlotId&) const { return ValueRange{0.0f, 1.0f}; }
std::optional<LevelRange> TileSource::level_range() const { return std::nullopt; }
void TileSource::set_parameter(std::string_view, float) {}
std::optional<float> TileSource::get_parameter(std::string_view) const { return std::nullopt; }
std::optional<ParameterRange> TileSource::parameter_range(std::string_view) const { return std::nullopt; }
std::span<const std::string_view> TileSource::parameter_names() const { return {}; }
void TileSource::set_input(std::string_view, const SlotId&) {}
std::optional<SlotId> TileSource::get_input(std::string_view) const { return std::nullopt; }

} // namespace quorlith

#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "types/map_types/tile_data.h"

namespace quorlith {

template <typename T>
using SmallVec16 = boost::container::small_vector<T, 16>;

// Set by the render queue when a request is dropped; step functions may poll it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

// An atlas layer and the tile it holds, as handed to a GPU step function.
struct ResolvedTile {
    std::uint32_t layer = 0;
    TileKey key;
};

struct EmptyTile {};
struct StepError {
    std::string text;
};
struct RetryStep;
using CpuResult = std::variant<TileData, EmptyTile, StepError, RetryStep>;

// Called on the GUI thread: cancel flag, the R32F atlas texture name, resolved
// inputs (order of the step's input list), reserved outputs (order of the node's outputs).
using GpuStepFn = std::function<void(const CancelFlag&, std::uint32_t atlas_texture,
                                     std::span<const ResolvedTile> inputs,
                                     std::span<const ResolvedTile> outputs)>;
// Called once on a render pool thread; captures all it needs.
using CpuStepFn = std::function<CpuResult(const CancelFlag&)>;

// A CPU step that cannot finish yet (its data is not there) ends at once and hands
// back the function to run on a later pass, so it never holds a pool thread waiting.
struct RetryStep {
    CpuStepFn function;
};

struct GpuStep {
    GpuStepFn function;
    SmallVec16<TileRequest> inputs;
    // Runs at most once: a second take is fatal.
    GpuStepFn take_function();
};
struct CpuStep {
    CpuStepFn function;
    CpuStepFn take_function();
};
struct MipMapStep {
    TileKey key;
};
struct DownloadStep {
    TileKey key;
};

// Variant index = step number: 0 Gpu, 1 Cpu, 2 MipMap, 3 Download.
using ComputeStep = std::variant<GpuStep, CpuStep, MipMapStep, DownloadStep>;
using ComputeSteps = SmallVec16<ComputeStep>;

struct LevelRange {
    std::int32_t min = 0; // finest
    std::int32_t max = 0; // coarsest
    friend bool operator==(const LevelRange&, const LevelRange&) = default;
};

struct ValueRange {
    float min = 0.0f;
    float max = 1.0f;
    friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

struct ParameterRange {
    float min = 0.0f;
    float max = 0.0f;
};

// Interface of every graph node. Nodes are shared and used read-only; state that
// changes after creation sits behind the node's own locks.
class TileSource {
public:
    TileSource() = default;
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;
    virtual ~TileSource() = default;

    virtual std::string_view name() const = 0;
    // A node that already has an id keeps it.
    virtual void set_source_id(SourceId id);
    // Fatal "SourceID has not been set" before the graph has set it.
    virtual SourceId source_id() const;
    virtual std::span<const SlotDescriptor> inputs() const;
    virtual std::span<const SlotDescriptor> outputs() const;
    virtual std::optional<SlotId> output_slot(std::size_t index) const;
    virtual std::optional<SlotId> input_slot(std::size_t index) const;
    virtual void compute(const TileRequest& request, ComputeSteps& steps) const = 0;
    virtual std::optional<Extent> extent() const;
    virtual std::optional<ValueRange> value_range(const SlotId& output) const;
    virtual std::optional<LevelRange> level_range() const;
    virtual void set_parameter(std::string_view name, float value);
    virtual std::optional<float> get_parameter(std::string_view name) const;
    virtual std::optional<ParameterRange> parameter_range(std::string_view name) const;
    virtual std::span<const std::string_view> parameter_names() const;
    virtual void set_input(std::string_view input, const SlotId& upstream);
    virtual std::optional<SlotId> get_input(std::string_view input) const;
    virtual std::uint64_t source_hash() const = 0;

private:
    mutable std::mutex id_mutex_;
    std::optional<SourceId> id_;
};

} // namespace quorlith

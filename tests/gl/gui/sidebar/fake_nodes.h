#pragma once
#include <string_view>

#include "types/map_types/source_traits.h"

namespace quorlith::testing {

// A CPU step that never finishes: it hands itself back to be retried on every pass.
inline CpuResult retry_forever(const CancelFlag&) { return RetryStep{&retry_forever}; }

// A node with one output of the given kind whose tiles never arrive, so its requests
// stay queued for as long as a test needs them.
class StuckNode final : public TileSource {
public:
    explicit StuckNode(SlotDescriptor output) : output_{output} {}
    std::string_view name() const override { return "Stuck"; }
    std::span<const SlotDescriptor> outputs() const override { return {&output_, 1}; }
    void compute(const TileRequest&, ComputeSteps& steps) const override {
        steps.emplace_back(CpuStep{&retry_forever});
    }
    std::uint64_t source_hash() const override { return 0x5eed; }

private:
    SlotDescriptor output_;
};

} // namespace quorlith::testing

/*
 * Fills each tile with fresh uniform noise from a per-thread Mersenne Twister, so concurrent CPU
 * steps never share generator state.
 */
#include "gui/map/infrastructure/sources/random_source.h"

#include <random>

namespace quorlith {

TileData compute_random_tile() {
    thread_local std::mt19937 generator{std::random_device{}()};
    TileData out = TileData::filled(0.0f);
    // Keeps the top 24 bits and scales by 2^-24, so every value is exact in a float and the
    // largest is (2^24 - 1) / 2^24, below 1.
    for (float& v : out.floats()) v = static_cast<float>(generator() >> 8) * (1.0f / 16777216.0f);
    return out;
}

void RandomSource::compute(const TileRequest&, ComputeSteps& steps) const {
    steps.emplace_back(CpuStep{[](const CancelFlag&) -> CpuResult { return compute_random_tile(); }});
}

} // namespace quorlith

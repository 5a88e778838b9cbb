#pragma once
#include <cstdint>

namespace quorlith {

// Stand-in for the layer styling's RangeMode until the two meet: the way a layer's
// colormap range is recomputed from the data, with its parameter.
enum class RerangeKind : std::uint8_t { Total = 0, PercentClip = 1, StandardDeviations = 2, Custom = 3 };

struct RerangeMode {
    RerangeKind kind = RerangeKind::Total;
    float parameter = 0.0f; // percentage for PercentClip, factor for StandardDeviations
};

} // namespace quorlith

#pragma once
#include <cstdint>

struct ImDrawData;

namespace quorlith {

// A fingerprint of what the toolkit draws in one frame: every vertex, index, texture, clip
// rectangle and draw command. Two frames with the same fingerprint show the same picture,
// apart from what paint callbacks draw, which their owner fingerprints itself.
std::uint64_t draw_data_fingerprint(const ImDrawData& data);

} // namespace quorlith

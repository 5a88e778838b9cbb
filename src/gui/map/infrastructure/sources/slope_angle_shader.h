#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorlith {

// Argument block of the slope and aspect compute shader (std430, storage binding 0).
struct SlopeAngleArgs {
    std::array<float, 3> unit_scale{};
    std::int32_t slope_layer = 0;
    std::int32_t aspect_layer = 0;
    std::array<std::int32_t, 9> source_layers{};
};
static_assert(sizeof(SlopeAngleArgs) == 56);
static_assert(offsetof(SlopeAngleArgs, slope_layer) == 12);
static_assert(offsetof(SlopeAngleArgs, aspect_layer) == 16);
static_assert(offsetof(SlopeAngleArgs, source_layers) == 20);

// GLSL 430 text of the slope and aspect compute shader: one dispatch fills both layers.
extern const std::string_view slope_angle_shader_source;

// Aspect written for perfectly flat ground, where atan(0, 0) has no value of its own.
inline constexpr float kFlatAspect = 180.0f;

SlopeAngleArgs make_slope_angle_args(std::int32_t level, std::int32_t slope_layer, std::int32_t aspect_layer,
                                     std::span<const std::int32_t, 9> source_layers);

} // namespace quorlith

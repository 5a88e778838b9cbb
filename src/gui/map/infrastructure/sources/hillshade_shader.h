#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorlith {

// Argument block of the hillshade compute shader (std430, storage binding 0).
struct HillshadeArgs {
    std::array<float, 3> light_dir{};
    std::int32_t dest_layer = 0;
    std::array<float, 3> unit_scale{};
    std::array<std::int32_t, 9> source_layers{};
    float nan = 0.0f;
};
static_assert(sizeof(HillshadeArgs) == 68);
static_assert(offsetof(HillshadeArgs, dest_layer) == 12);
static_assert(offsetof(HillshadeArgs, unit_scale) == 16);
static_assert(offsetof(HillshadeArgs, source_layers) == 28);
static_assert(offsetof(HillshadeArgs, nan) == 64);

// GLSL 430 text of the hillshade compute shader.
extern const std::string_view hillshade_shader_source;

// Unit vector towards the light, in single precision as the shader expects.
std::array<float, 3> hillshade_light_dir(float azimuth_degrees, float elevation_degrees);

// 2^level as a float: (2^level * 256 in double) to float, times 1/256.
float derivative_unit_scale(std::int32_t level);

HillshadeArgs make_hillshade_args(const std::array<float, 3>& light_dir, std::int32_t level,
                                  std::int32_t dest_layer, std::span<const std::int32_t, 9> source_layers);

} // namespace quorlith

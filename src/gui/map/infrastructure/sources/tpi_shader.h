#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "types/map_types/tile_data.h"

namespace quorlith {

// Argument block of the TPI compute shader (std430, storage binding 0).
struct TPIArgs {
    std::array<float, 2> dest_to_inner_offset{};
    std::array<float, 2> dest_to_outer_offset{};
    float dest_to_inner_factor = 0.0f;
    float dest_to_outer_factor = 0.0f;
    float inner_radius_in_inner_layer_pixels = 0.0f;
    float outer_radius_in_outer_layer_pixels = 0.0f;
    std::int32_t tpi_resolution = 0;
    std::int32_t dest_layer = 0;
    std::array<std::int32_t, 9> inner_source_layers{};
    std::array<std::int32_t, 9> outer_source_layers{};
};
static_assert(sizeof(TPIArgs) == 112);
static_assert(offsetof(TPIArgs, dest_to_inner_factor) == 16);
static_assert(offsetof(TPIArgs, tpi_resolution) == 32);
static_assert(offsetof(TPIArgs, dest_layer) == 36);
static_assert(offsetof(TPIArgs, inner_source_layers) == 40);
static_assert(offsetof(TPIArgs, outer_source_layers) == 76);

// GLSL 430 text of the TPI compute shader.
extern const std::string_view tpi_shader_source;

// The window width the dialogs offer. A stored resolution outside it (from a
// project file) would make the level search run away and the shader loop for
// ever, so every use clamps into it first; NaN becomes the lower end.
inline constexpr float kTpiResolutionMin = 3.0f;
inline constexpr float kTpiResolutionMax = 9.0f;
float clamp_tpi_resolution(float resolution);

// Upper bound of levels climbed by the search, whatever the radius (inf included).
inline constexpr std::int32_t kTpiMaxLevelSteps = 64;

// The coarsest-needed tile above `requested` such that a disc of `radius` map
// units spans at most resolution - 1 of its samples across (resolution clamped).
TileCoord tpi_level_for_radius(TileCoord requested, float radius, float resolution);

// What the GPU step of one TPI tile captures at compute time.
struct TpiStepPlan {
    TileCoord requested;
    TileCoord inner;
    TileCoord outer;
    float inner_radius = 0.0f;
    float outer_radius = 0.0f;
    float resolution = 0.0f; // already clamped
};
TpiStepPlan plan_tpi_step(TileCoord requested, float inner_radius, float outer_radius, float resolution);

// Layers 0..8: inner 3 x 3 block, 9..17: outer block, each in request order.
TPIArgs make_tpi_args(const TpiStepPlan& plan, std::int32_t dest_layer, std::span<const std::int32_t, 18> source_layers);

} // namespace quorlith

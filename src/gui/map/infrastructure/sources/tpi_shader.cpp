/*
 * Holds the GLSL text of the fast TPI compute shader and the CPU helpers that choose the levels it
 * reads and fill its argument block. plan_tpi_step uses tpi_level_for_radius to pick, for each
 * radius, an ancestor of the requested tile that is coarse enough. make_tpi_args turns that plan
 * into the pixel mappings, the radii in layer pixels, the window width and the atlas layers that
 * the shader's TPIArgs block expects. Each shader invocation maps one destination pixel into both
 * source levels, averages the samples weighted by overlap with the inner and outer discs, and
 * stores the difference.
 */
#include "gui/map/infrastructure/sources/tpi_shader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/map/infrastructure/sources/derivative_glsl.h"
#include "util/numbers.h"

namespace quorlith {

// The buffer block mirrors TPIArgs field for field, at the offsets asserted in the header. Each
// sample is a disc of radius sqrt(1/PI), area 1, weighted by its overlap with the inner or outer
// disc centred at the pixel's fractional position. The window reaches h = tpi_resolution / 2
// samples to each side, so 5 gives 5 x 5 samples. NaN samples are skipped, and an empty inner or
// outer area gives NaN.
const std::string_view tpi_shader_source =
    QUORLITH_DERIVATIVE_GLSL_HEADER
    "layout(std430, binding = 0) buffer TPIArgs {\n"
    "    vec2 dest_to_inner_offset;\n"
    "    vec2 dest_to_outer_offset;\n"
    "    float dest_to_inner_factor;\n"
    "    float dest_to_outer_factor;\n"
    "    float inner_radius_in_inner_layer_pixels;\n"
    "    float outer_radius_in_outer_layer_pixels;\n"
    "    int tpi_resolution;\n"
    "    int dest_layer;\n"
    "    int inner_source_layers[9];\n"
    "    int outer_source_layers[9];\n"
    "};\n"
    QUORLITH_SAMPLE_IMAGES_GLSL("sample_inner", "inner_source_layers")
    QUORLITH_SAMPLE_IMAGES_GLSL("sample_outer", "outer_source_layers")
    "const float PI = 3.1415926;\n"
    // Area shared by a disc of radius r at distance d and one of radius R >= r.
    // The arccos arguments are clamped: rounding near the tangent cases would
    // otherwise give NaN and poison the whole sum.
    "float arccos(float c) { return atan(sqrt(max(1.0 - c * c, 0.0)), c); }\n"
    "float overlap(float r, float R, float d) {\n"
    "    if (d >= r + R) return 0.0;\n"
    "    if (d + r <= R) return PI * r * r;\n"
    "    float r2 = r * r;\n"
    "    float R2 = R * R;\n"
    "    float d2 = d * d;\n"
    "    float a = clamp((d2 + r2 - R2) / (2.0 * d * r), -1.0, 1.0);\n"
    "    float b = clamp((d2 + R2 - r2) / (2.0 * d * R), -1.0, 1.0);\n"
    "    float k = (-d + r + R) * (d + r - R) * (d - r + R) * (d + r + R);\n"
    "    return r2 * arccos(a) + R2 * arccos(b) - 0.5 * sqrt(max(k, 0.0));\n"
    "}\n"
    "void main() {\n"
    "    ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
    "    vec2 P = vec2(p) * dest_to_inner_factor + dest_to_inner_offset;\n"
    "    vec2 Q = vec2(p) * dest_to_outer_factor + dest_to_outer_offset;\n"
    "    ivec2 inner_base = ivec2(floor(P));\n"
    "    vec2 inner_f = P - floor(P);\n"
    "    ivec2 outer_base = ivec2(floor(Q));\n"
    "    vec2 outer_f = Q - floor(Q);\n"
    "    int h = tpi_resolution / 2;\n"
    "    float r = sqrt(1.0 / PI);\n"
    "    float inner_R = max(r, inner_radius_in_inner_layer_pixels);\n"
    "    float outer_R = max(r, outer_radius_in_outer_layer_pixels);\n"
    "    float inner_area = 0.0;\n"
    "    float inner_sum = 0.0;\n"
    "    float outer_area = 0.0;\n"
    "    float outer_sum = 0.0;\n"
    // Sums run relative to the first sample found: the difference of the two
    // means is unchanged, flat ground gives exactly 0 and high ground keeps its
    // small differences.
    "    bool have_ref = false;\n"
    "    float ref = 0.0;\n"
    "    for (int y = -h; y <= h; ++y) {\n"
    "        for (int x = -h; x <= h; ++x) {\n"
    "            ivec2 o = ivec2(x, y);\n"
    "            float si = sample_inner(inner_base + o);\n"
    "            float so = sample_outer(outer_base + o);\n"
    "            if (!isnan(so)) {\n"
    "                if (!have_ref) { ref = so; have_ref = true; }\n"
    "                float w = overlap(r, outer_R, length(vec2(o) - outer_f));\n"
    "                outer_area += w;\n"
    "                outer_sum += (so - ref) * w;\n"
    "            }\n"
    "            if (!isnan(si)) {\n"
    "                if (!have_ref) { ref = si; have_ref = true; }\n"
    "                float w = overlap(r, inner_R, length(vec2(o) - inner_f));\n"
    "                inner_area += w;\n"
    "                inner_sum += (si - ref) * w;\n"
    "            }\n"
    "        }\n"
    "    }\n"
    "    float value = (inner_area > 0.0 && outer_area > 0.0)\n"
    "        ? inner_sum / inner_area - outer_sum / outer_area : quiet_nan();\n"
    "    imageStore(atlas, ivec3(p, dest_layer), vec4(value));\n"
    "}\n";

float clamp_tpi_resolution(float resolution) {
    // std::clamp would pass NaN through, because every comparison with it is false; e.g. 12 gives
    // 9 and 1 gives 3.
    if (std::isnan(resolution)) return kTpiResolutionMin;
    return std::clamp(resolution, kTpiResolutionMin, kTpiResolutionMax);
}

TileCoord tpi_level_for_radius(TileCoord requested, float radius, float resolution) {
    const float n = clamp_tpi_resolution(resolution);
    TileCoord t = requested;
    // Each step moves to the parent, halving span (the diameter over 2^level). E.g. radius 10 from
    // level 0 with resolution 5: spans 20, 10 and 5 all exceed 4, so the search climbs to level 3,
    // where 2.5 stops it.
    for (std::int32_t step = 0; step < kTpiMaxLevelSteps; ++step) {
        const float span = 2.0f * radius / std::pow(2.0f, static_cast<float>(t.level));
        // Written as !(span > n - 1) so that a NaN span stops at once. An infinite radius runs all
        // kTpiMaxLevelSteps steps, and parent() is never called at the largest int32 level.
        if (!(span > n - 1.0f) || t.level == std::numeric_limits<std::int32_t>::max()) break;
        t = t.parent();
    }
    return t;
}

TpiStepPlan plan_tpi_step(TileCoord requested, float inner_radius, float outer_radius, float resolution) {
    TpiStepPlan plan;
    plan.requested = requested;
    plan.inner = tpi_level_for_radius(requested, inner_radius, resolution);
    plan.outer = tpi_level_for_radius(requested, outer_radius, resolution);
    plan.inner_radius = inner_radius;
    plan.outer_radius = outer_radius;
    // Stored clamped, so make_tpi_args and the shader use the same window as the level search.
    plan.resolution = clamp_tpi_resolution(resolution);
    return plan;
}

namespace {

// Negative exponents give fractions, e.g. -2 gives 0.25.
float pow2(std::int64_t exponent) { return std::pow(2.0f, static_cast<float>(exponent)); }

// Centre of destination pixel 0 in pixels of the coarser level, counted from its centre tile.
float level_offset(std::int32_t a0, std::int32_t a, std::int64_t level_difference) {
    // Destination pixel p has its centre (p + 0.5) * 2^difference coarse pixels from its own tile
    // origin; adding the tile offset and subtracting 0.5 counts in coarse pixel centres. E.g.
    // requested x 5, coarse x 1, difference -2: 256 * (1.25 - 1) + 0.125 - 0.5 = 63.625.
    return 256.0f * (static_cast<float>(a0) * pow2(level_difference) - static_cast<float>(a)) +
           pow2(level_difference - 1) - 0.5f;
}

} // namespace

TPIArgs make_tpi_args(const TpiStepPlan& plan, std::int32_t dest_layer, std::span<const std::int32_t, 18> source_layers) {
    // Computed in int64 so that levels near the int32 limits cannot overflow; the shader maps
    // pixel p to p * 2^difference + offset.
    const std::int64_t to_inner = std::int64_t{plan.requested.level} - plan.inner.level;
    const std::int64_t to_outer = std::int64_t{plan.requested.level} - plan.outer.level;
    TPIArgs args;
    args.dest_to_inner_offset = {level_offset(plan.requested.x, plan.inner.x, to_inner),
                                 level_offset(plan.requested.y, plan.inner.y, to_inner)};
    args.dest_to_outer_offset = {level_offset(plan.requested.x, plan.outer.x, to_outer),
                                 level_offset(plan.requested.y, plan.outer.y, to_outer)};
    args.dest_to_inner_factor = pow2(to_inner);
    args.dest_to_outer_factor = pow2(to_outer);
    // Radii in map units divided by 2^level, the same scale that tpi_level_for_radius compares
    // against.
    args.inner_radius_in_inner_layer_pixels = plan.inner_radius / pow2(plan.inner.level);
    args.outer_radius_in_outer_layer_pixels = plan.outer_radius / pow2(plan.outer.level);
    // The value is clamped to 3..9 first, so the cast never saturates.
    args.tpi_resolution = saturating_cast<std::int32_t>(clamp_tpi_resolution(plan.resolution));
    args.dest_layer = dest_layer;
    // The first nine layers feed sample_inner and the last nine feed sample_outer.
    std::copy(source_layers.begin(), source_layers.begin() + 9, args.inner_source_layers.begin());
    std::copy(source_layers.begin() + 9, source_layers.end(), args.outer_source_layers.begin());
    return args;
}

} // namespace quorlith

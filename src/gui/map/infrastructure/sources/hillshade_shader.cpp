/*
 * Builds the hillshade compute shader and the argument block it reads. The GLSL text gathers a 3 x
 * 3 window of source tiles, takes horizontal and vertical derivatives, lights the resulting
 * surface normal and writes one value per pixel into the destination atlas layer. The C++ helpers
 * fill HillshadeArgs, whose field offsets the header's static_asserts hold to the shader's std430
 * block, so the two must change together.
 */
#include "gui/map/infrastructure/sources/hillshade_shader.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "gui/map/infrastructure/sources/derivative_glsl.h"

namespace quorlith {

// The stored value is the clamped cosine between the unit surface normal and the unit light
// vector, so it lies in [0, 1]. Pixels whose window holds more than four NaN samples get the
// block's nan field instead.
const std::string_view hillshade_shader_source =
    QUORLITH_WINDOW_HEADER
    "layout(std430, binding = 0) buffer HillshadeArgs {\n"
    "    vec3 light_dir;\n"
    "    int dest_layer;\n"
    "    vec3 unit_scale;\n"
    "    int source_layers[9];\n"
    "    float nan;\n"
    "};\n"
    QUORLITH_WINDOW_GLSL("source_layers")
    QUORLITH_DERIVS_GLSL
    "void main() {\n"
    QUORLITH_WINDOW_BEGIN
    "    int nans = 0;\n"
    "    for (int k = 0; k < 9; ++k)\n"
    "        if (isnan(z[k])) nans += 1;\n"
    "    float dx = hderiv(z);\n"
    "    float dy = vderiv(z);\n"
    "    vec3 surface = normalize(vec3(dx, dy, 1.0) / unit_scale);\n"
    "    float value = max(dot(surface, light_dir), 0.0);\n"
    // Five NaN samples can still leave both weights non-zero: drop such pixels.
    "    if (nans > 4) value = nan;\n"
    "    imageStore(atlas, ivec3(p, dest_layer), vec4(value));\n"
    QUORLITH_WINDOW_END
    "}\n";

// Degrees to radians, then the vector pointing at the light. Example: azimuth 0, elevation 45
// gives (-0, -0.7071, 0.7071).
std::array<float, 3> hillshade_light_dir(float azimuth_degrees, float elevation_degrees) {
    const float a = azimuth_degrees * 0.017453292f;
    const float e = elevation_degrees * 0.017453292f;
    return {-std::sin(a) * std::cos(e), -std::cos(a) * std::cos(e), std::sin(e)};
}

// Example: level 3 gives 2048.0 in double, 2048.0f as a float, times 1/256 is 8.0; level -1 gives
// 128 and then 0.5.
float derivative_unit_scale(std::int32_t level) {
    return static_cast<float>(std::pow(2.0, static_cast<double>(level)) * 256.0) * (1.0f / 256.0f);
}

HillshadeArgs make_hillshade_args(const std::array<float, 3>& light_dir, std::int32_t level,
                                  std::int32_t dest_layer, std::span<const std::int32_t, 9> source_layers) {
    HillshadeArgs args;
    args.light_dir = light_dir;
    args.dest_layer = dest_layer;
    const float s = derivative_unit_scale(level);
    // Only x and y are scaled, so the shader divides the derivatives by 2^level while the normal's
    // z stays 1.
    args.unit_scale = {s, s, 1.0f};
    std::copy(source_layers.begin(), source_layers.end(), args.source_layers.begin());
    // The shader has no NaN literal of its own here, so the value it stores for dropped pixels
    // travels in the argument block.
    args.nan = std::bit_cast<float>(0x7FC00000u);
    return args;
}

} // namespace quorlith

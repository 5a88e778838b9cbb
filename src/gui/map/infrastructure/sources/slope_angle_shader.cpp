/*
 * Builds the slope and aspect compute shader and its argument block. One dispatch reads the 3 x 3
 * source window, takes the same derivatives as the hillshade shader and writes slope to one atlas
 * layer and aspect to another. SlopeAngleArgs follows the shader's std430 block, as its
 * static_asserts pin down.
 */
#include "gui/map/infrastructure/sources/slope_angle_shader.h"

#include <algorithm>

#include "gui/map/infrastructure/sources/derivative_glsl.h"
#include "gui/map/infrastructure/sources/hillshade_shader.h"

namespace quorlith {

// Slope is the arctangent of the scaled gradient length, in degrees from 0 to 90. Aspect is
// atan(dx, dy) in degrees plus 180, from 0 to 360, with 180 for flat ground as kFlatAspect states.
// A NaN derivative makes both outputs NaN.
const std::string_view slope_angle_shader_source =
    QUORLITH_WINDOW_HEADER
    "layout(std430, binding = 0) buffer SlopeAngleArgs {\n"
    "    vec3 unit_scale;\n"
    "    int slope_layer;\n"
    "    int aspect_layer;\n"
    "    int source_layers[9];\n"
    "};\n"
    QUORLITH_WINDOW_GLSL("source_layers")
    QUORLITH_DERIVS_GLSL
    "void main() {\n"
    QUORLITH_WINDOW_BEGIN
    "    float dx = hderiv(z);\n"
    "    float dy = vderiv(z);\n"
    "    float slope = degrees(atan(length(vec2(dx, dy) / unit_scale.xy)));\n"
    "    float aspect = (dx == 0.0 && dy == 0.0) ? 180.0 : degrees(atan(dx, dy)) + 180.0;\n"
    "    if (isnan(dx) || isnan(dy)) { slope = quiet_nan(); aspect = quiet_nan(); }\n"
    "    imageStore(atlas, ivec3(p, slope_layer), vec4(slope));\n"
    "    imageStore(atlas, ivec3(p, aspect_layer), vec4(aspect));\n"
    QUORLITH_WINDOW_END
    "}\n";

SlopeAngleArgs make_slope_angle_args(std::int32_t level, std::int32_t slope_layer, std::int32_t aspect_layer,
                                     std::span<const std::int32_t, 9> source_layers) {
    SlopeAngleArgs args;
    // The same scale as the hillshade shader. Example: level 2 gives 4, dividing both derivatives
    // by 4.
    const float s = derivative_unit_scale(level);
    args.unit_scale = {s, s, 1.0f};
    args.slope_layer = slope_layer;
    args.aspect_layer = aspect_layer;
    std::copy(source_layers.begin(), source_layers.end(), args.source_layers.begin());
    return args;
}

} // namespace quorlith

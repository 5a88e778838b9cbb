#pragma once
// GLSL pieces shared by the derivative compute shaders. Kept as string-literal
// macros so each shader text stays one constant literal.

// Work-group size, the atlas on image unit 0 and an explicit NaN (GLSL has no literal).
#define QUORLITH_DERIVATIVE_GLSL_HEADER                                        \
    "#version 430\n"                                                           \
    "layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;\n"     \
    "layout(binding = 0, r32f) uniform restrict image2DArray atlas;\n"         \
    "float quiet_nan() { return uintBitsToFloat(0x7FC00000u); }\n"

// Reads one sample of the 768 x 768 block of 3 x 3 tiles around the centre tile;
// `layers` names an int[9] of the argument block. Wraps once by 256 per axis.
#define QUORLITH_SAMPLE_IMAGES_GLSL(function, layers)                          \
    "float " function "(ivec2 q) {\n"                                          \
    "    int t = 4;\n"                                                         \
    "    if (q.x < 0) { q.x += 256; t -= 1; }\n"                               \
    "    else if (q.x >= 256) { q.x -= 256; t += 1; }\n"                       \
    "    if (q.y < 0) { q.y += 256; t -= 3; }\n"                               \
    "    else if (q.y >= 256) { q.y -= 256; t += 3; }\n"                       \
    "    return imageLoad(atlas, ivec3(q, " layers "[t])).x;\n"                \
    "}\n"

// The work group's 16 x 16 pixels and a border of one pixel, read once into shared memory
// by `function` (which reads through `sample`); the nine samples around each pixel then come
// from there instead of nine image loads per pixel. main() must call it and then
// QUORLITH_NEIGHBOURHOOD_BARRIER before any invocation reads `neighbourhood`.
#define QUORLITH_NEIGHBOURHOOD_GLSL(function, sample)                         \
    "shared float neighbourhood[18 * 18];\n"                                   \
    "void " function "() {\n"                                                  \
    "    ivec2 corner = ivec2(gl_WorkGroupID.xy) * 16 - 1;\n"                   \
    "    for (uint k = gl_LocalInvocationIndex; k < 324u; k += 256u)\n"        \
    "        neighbourhood[k] = " sample "(corner + ivec2(int(k % 18u), int(k / 18u)));\n" \
    "}\n"                                                                     \
    "float neighbour(int c, int r) {\n"                                        \
    "    ivec2 l = ivec2(gl_LocalInvocationID.xy);\n"                          \
    "    return neighbourhood[(l.y + r) * 18 + l.x + c];\n"                    \
    "}\n"
#define QUORLITH_NEIGHBOURHOOD_BARRIER                                         \
    "    memoryBarrierShared();\n"                                             \
    "    barrier();\n"

// Central differences averaged over the three rows (hderiv) or columns (vderiv);
// next to a NaN the one-sided difference counts half. z[3 r + c]: r the row
// offset + 1, c the column offset + 1. A zero weight sum gives NaN.
#define QUORLITH_DERIVS_GLSL                                                   \
    "float deriv3(float a, float b, float c, inout float weight) {\n"          \
    "    if (!isnan(a) && !isnan(c)) { weight += 2.0; return c - a; }\n"       \
    "    if (isnan(a) && !isnan(b) && !isnan(c)) { weight += 1.0; return c - b; }\n" \
    "    if (isnan(c) && !isnan(a) && !isnan(b)) { weight += 1.0; return b - a; }\n" \
    "    return 0.0;\n"                                                        \
    "}\n"                                                                      \
    "float hderiv(float z[9]) {\n"                                             \
    "    float weight = 0.0;\n"                                                \
    "    float sum = deriv3(z[0], z[1], z[2], weight);\n"                      \
    "    sum += deriv3(z[3], z[4], z[5], weight);\n"                           \
    "    sum += deriv3(z[6], z[7], z[8], weight);\n"                           \
    "    return weight > 0.0 ? sum / weight : quiet_nan();\n"                  \
    "}\n"                                                                      \
    "float vderiv(float z[9]) {\n"                                             \
    "    float weight = 0.0;\n"                                                \
    "    float sum = deriv3(z[0], z[3], z[6], weight);\n"                      \
    "    sum += deriv3(z[1], z[4], z[7], weight);\n"                           \
    "    sum += deriv3(z[2], z[5], z[8], weight);\n"                           \
    "    return weight > 0.0 ? sum / weight : quiet_nan();\n"                  \
    "}\n"

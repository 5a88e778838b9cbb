#pragma once
// GLSL pieces shared by the derivative compute shaders. Kept as string-literal
// macros so each shader text stays one constant literal.

// Work-group size, the atlas on image unit 0 and an explicit NaN (GLSL has no literal).
// A dispatch is always 16 x 16 work groups, each covering 16 x 16 pixels of the tile.
#define QUORLITH_DERIVATIVE_GLSL_HEADER_SIZED(size_x, size_y)                 \
    "#version 430\n"                                                           \
    "layout(local_size_x = " size_x ", local_size_y = " size_y ", local_size_z = 1) in;\n" \
    "layout(binding = 0, r32f) uniform restrict image2DArray atlas;\n"         \
    "float quiet_nan() { return uintBitsToFloat(0x7FC00000u); }\n"
#define QUORLITH_DERIVATIVE_GLSL_HEADER QUORLITH_DERIVATIVE_GLSL_HEADER_SIZED("16", "16")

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

// Each invocation computes a column of 2 x 16 pixels from a window of three rows of four
// samples that slides down the column: every sample is read from the image once per
// column (2.25 loads per pixel instead of nine). llvmpipe turns each load into a loop over
// its lanes, so the number of loads decides the speed; shared memory does not help there
// (it adds a barrier and the same per-lane loads). Eight invocations fill one 16 x 16
// work group. Rows are read from the 3 x 3 tiles named by the int[9] `layers`; with
// QUORLITH_WINDOW_BEGIN and QUORLITH_WINDOW_END around it, the pixel code sees the nine
// samples as z[9] (z[3 r + c]: r the row offset + 1, c the column offset + 1) and its
// position as p.
#define QUORLITH_WINDOW_HEADER QUORLITH_DERIVATIVE_GLSL_HEADER_SIZED("8", "1")
#define QUORLITH_WINDOW_GLSL(layers)                                           \
    "const int window_columns = 2;\n"                                          \
    "const int window_rows = 16;\n"                                            \
    "int window_layers[9];\n"                                                  \
    "void load_window_layers() {\n"                                            \
    "    for (int i = 0; i < 9; ++i) window_layers[i] = " layers "[i];\n"     \
    "}\n"                                                                      \
    /* Row y (which may lie in the tile above or below) from column x0 - 1 to x0 + 2. */ \
    "void load_row(int x0, int y, out float row[4]) {\n"                       \
    "    int t = 3;\n"                                                         \
    "    if (y < 0) { y += 256; t = 0; }\n"                                    \
    "    else if (y >= 256) { y -= 256; t = 6; }\n"                            \
    /* Constant indices only: a computed index into the array costs a loop over lanes. */ \
    "    int left = t == 0 ? window_layers[0] : t == 6 ? window_layers[6] : window_layers[3];\n" \
    "    int centre = t == 0 ? window_layers[1] : t == 6 ? window_layers[7] : window_layers[4];\n" \
    "    int right = t == 0 ? window_layers[2] : t == 6 ? window_layers[8] : window_layers[5];\n" \
    "    bool first = x0 == 0;\n"                                              \
    "    bool last = x0 + window_columns == 256;\n"                            \
    "    row[0] = imageLoad(atlas, ivec3(first ? 255 : x0 - 1, y, first ? left : centre)).x;\n" \
    "    row[1] = imageLoad(atlas, ivec3(x0, y, centre)).x;\n"                 \
    "    row[2] = imageLoad(atlas, ivec3(x0 + 1, y, centre)).x;\n"             \
    "    row[3] = imageLoad(atlas, ivec3(last ? 0 : x0 + 2, y, last ? right : centre)).x;\n" \
    "}\n"
#define QUORLITH_WINDOW_BEGIN                                                  \
    "    load_window_layers();\n"                                              \
    "    ivec2 p0 = ivec2(gl_GlobalInvocationID.xy) * ivec2(window_columns, window_rows);\n" \
    "    float r0[4], r1[4], r2[4];\n"                                         \
    "    load_row(p0.x, p0.y - 1, r0);\n"                                      \
    "    load_row(p0.x, p0.y, r1);\n"                                          \
    "    for (int j = 0; j < window_rows; ++j) {\n"                            \
    "        load_row(p0.x, p0.y + j + 1, r2);\n"                              \
    "        for (int i = 0; i < window_columns; ++i) {\n"                     \
    "            ivec2 p = p0 + ivec2(i, j);\n"                                \
    "            float z[9] = float[9](r0[i], r0[i + 1], r0[i + 2], r1[i], r1[i + 1], r1[i + 2],\n" \
    "                                  r2[i], r2[i + 1], r2[i + 2]);\n"
#define QUORLITH_WINDOW_END                                                    \
    "        }\n"                                                              \
    "        r0 = r1;\n"                                                       \
    "        r1 = r2;\n"                                                       \
    "    }\n"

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

#pragma once
// The hillshade and slope shaders compute a column of pixels per invocation from a window
// that slides down the column. This rewrites such a shader into the plain form: one pixel per
// invocation, its nine samples read from the image one by one. Both must give the same bits;
// the benchmark runs the plain form beside the real one.
#include <stdexcept>
#include <string>
#include <string_view>

#include "gui/map/infrastructure/sources/derivative_glsl.h"

namespace quorlith::testing {

inline std::string with_nine_loads_per_pixel(std::string_view windowed) {
    std::string s(windowed);
    auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = s.find(from);
        if (at == std::string::npos) throw std::logic_error("shader text changed: " + from);
        s.replace(at, from.size(), to);
    };
    replace(QUORLITH_WINDOW_HEADER, QUORLITH_DERIVATIVE_GLSL_HEADER);
    replace("void main() {\n", QUORLITH_SAMPLE_IMAGES_GLSL("sample_images", "window_layers") "void main() {\n");
    replace(QUORLITH_WINDOW_BEGIN, "    load_window_layers();\n"
                                   "    {\n"
                                   "        {\n"
                                   "            ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
                                   "            float z[9];\n"
                                   "            for (int r = 0; r < 3; ++r)\n"
                                   "                for (int c = 0; c < 3; ++c) z[3 * r + c] = sample_images(p + ivec2(c - 1, r - 1));\n");
    replace(QUORLITH_WINDOW_END, "        }\n    }\n");
    return s;
}

} // namespace quorlith::testing

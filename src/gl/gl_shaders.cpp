/*
 * Holds the GLSL 4.30 sources that gl.cpp compiles. A shared vertex shader places instanced tiles
 * and passes atlas coordinates to one of two fragment shaders, one that maps float samples through
 * a colormap and one for four-channel 8-bit images. Two compute shaders copy one 256×256 atlas
 * layer between a storage buffer and the image. Two more average four layers into one. The std430
 * blocks match the byte sizes kTransferBufferBytes and kMipmapArgsBytes in gl.h.
 */
#include "gl/gl.h"

namespace quorlith::gl::shaders {

// Maps the unit quad, scaled and offset per tile, from a 0..1 screen space to clip space through
// 2p−1. uv.z selects the atlas layer.
const std::string_view kTileVertex = R"(#version 430
layout(location = 0) in vec2 vertex;
layout(location = 1) in float atlas_location;
layout(location = 2) in vec2 screen_position;
layout(location = 3) in vec2 uv_offset;
layout(location = 4) in float uv_scale;
layout(location = 0) uniform vec2 screen_scale;
out vec3 uv;
void main() {
    uv = vec3(uv_offset + vertex * uv_scale, atlas_location);
    vec2 p = vertex * screen_scale + screen_position;
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// Normalizes the sample into the colormap range; for example, a range of (10, 20) and a sample of
// 15 give v = 0.5, and NaN samples are discarded. Outlier modes 0 to 3 clamp, discard, draw the
// outlier colour, or keep v but scale alpha by the outlier colour's alpha.
const std::string_view kColormapFragment = R"(#version 430
in vec3 uv;
out vec4 color;
layout(location = 1) uniform sampler2DArray image_data;
layout(location = 2) uniform sampler1DArray colormaps;
layout(location = 3) uniform float colormap_id;
layout(location = 4) uniform vec2 colormap_range;
layout(location = 5) uniform uint lower_outliers;
layout(location = 6) uniform uint higher_outliers;
layout(location = 7) uniform vec4 lower_outlier_color;
layout(location = 8) uniform vec4 higher_outlier_color;
layout(location = 9) uniform float opacity;
void main() {
    float a = opacity;
    float s = texture(image_data, uv).x;
    float v = (s - colormap_range.x) / (colormap_range.y - colormap_range.x);
    if (isnan(v)) discard;
    if (v < 0.0) {
        if (lower_outliers == 0u) {
            v = 0.0;
        } else if (lower_outliers == 1u) {
            discard;
        } else if (lower_outliers == 2u) {
            color = vec4(lower_outlier_color.rgb, lower_outlier_color.a * a);
            return;
        } else if (lower_outliers == 3u) {
            a = opacity * lower_outlier_color.a;
        }
    } else if (v > 1.0) {
        if (higher_outliers == 0u) {
            v = 1.0;
        } else if (higher_outliers == 1u) {
            discard;
        } else if (higher_outliers == 2u) {
            color = vec4(higher_outlier_color.rgb, higher_outlier_color.a * a);
            return;
        } else if (higher_outliers == 3u) {
            a = opacity * higher_outlier_color.a;
        }
    }
    color = vec4(texture(colormaps, vec2(v, colormap_id)).rgb, a);
}
)";

// The stored channels come back reversed, so output alpha is t.x times opacity; fully transparent
// fragments are discarded.
const std::string_view kRgbaFragment = R"(#version 430
in vec3 uv;
out vec4 color;
layout(location = 1) uniform sampler2DArray image_data;
layout(location = 2) uniform float opacity;
void main() {
    vec4 t = texture(image_data, uv);
    color = vec4(t.w, t.z, t.y, t.x * opacity);
    if (color.a == 0.0) discard;
}
)";

// Each invocation copies one texel of row-major data[y·256+x] into layer dest_index; 16×16 groups
// of 16×16 invocations cover the 65,536 entries.
const std::string_view kUploadCompute = R"(#version 430
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(r32ui, binding = 0) uniform restrict writeonly uimage2DArray atlas;
layout(std430, binding = 0) restrict readonly buffer Buffer2TileArgs {
    int dest_index;
    uint data[65536];
};
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(atlas, ivec3(p, dest_index), uvec4(data[p.y * 256 + p.x], 0u, 0u, 0u));
}
)";

// The reverse of the upload shader: it reads layer dest_index into the same row-major buffer
// layout.
const std::string_view kDownloadCompute = R"(#version 430
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(r32ui, binding = 0) uniform restrict readonly uimage2DArray atlas;
layout(std430, binding = 0) restrict buffer Buffer2TileArgs {
    int dest_index;
    uint data[65536];
};
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    data[p.y * 256 + p.x] = imageLoad(atlas, ivec3(p, dest_index)).x;
}
)";

// Each output texel averages a 2×2 block of a 512×512 area built from four 256-square tiles. For
// example, p=(130,5) reads from s=(260,10), which is tile 1 at (4,10). NaNs are skipped, and an
// all-NaN block writes nan_value.
const std::string_view kFloatMipmapCompute = R"(#version 430
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(r32f, binding = 0) uniform restrict image2DArray atlas;
layout(std430, binding = 0) restrict readonly buffer MipmapArgs {
    int dest_layer;
    int source_layers[4];
    float nan_value;
};
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    float sum = 0.0;
    int count = 0;
    for (int k = 0; k < 4; ++k) {
        ivec2 s = 2 * p + ivec2(k & 1, k >> 1);
        int layer = source_layers[(s.x >= 256 ? 1 : 0) + (s.y >= 256 ? 2 : 0)];
        float v = imageLoad(atlas, ivec3(s % 256, layer)).x;
        if (!isnan(v)) {
            sum += v;
            count += 1;
        }
    }
    imageStore(atlas, ivec3(p, dest_layer), vec4(count > 0 ? sum / float(count) : nan_value));
}
)";

// Averages colour weighted by alpha and averages alpha over all four texels. For example, two
// opaque red texels and two transparent ones give red at alpha 0.5. .wzyx reverses the stored
// channel order on both load and store.
const std::string_view kRgbaMipmapCompute = R"(#version 430
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(rgba8, binding = 0) uniform restrict image2DArray atlas;
layout(std430, binding = 0) restrict readonly buffer MipmapArgs {
    int dest_layer;
    int source_layers[4];
    int padding;
};
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    vec3 rgb = vec3(0.0);
    float alpha = 0.0;
    for (int k = 0; k < 4; ++k) {
        ivec2 s = 2 * p + ivec2(k & 1, k >> 1);
        int layer = source_layers[(s.x >= 256 ? 1 : 0) + (s.y >= 256 ? 2 : 0)];
        vec4 t = imageLoad(atlas, ivec3(s % 256, layer)).wzyx;
        rgb += t.rgb * t.a;
        alpha += t.a;
    }
    vec4 result = alpha > 0.0 ? vec4(rgb / alpha, alpha / 4.0) : vec4(0.0);
    imageStore(atlas, ivec3(p, dest_layer), result.wzyx);
}
)";

} // namespace quorlith::gl::shaders

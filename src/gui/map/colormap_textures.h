#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "gl/gl.h"

namespace quorlith {

inline constexpr std::string_view kColormapsGuiTextureName = "Colormaps";

struct ColormapTextures {
    gl::Texture texture;     // GL_TEXTURE_1D_ARRAY, RGB, width x count, linear, clamped
    gl::Texture gui_texture; // GL_TEXTURE_2D, RGBA8, width x count rows, nearest ("Colormaps")
    std::uint32_t width = 0;
    std::uint32_t count = 0;
};

// rgb: count rows of width texels, 3 bytes each, colormap 0 first. Any other
// length is fatal. Both textures are built from the same texels.
ColormapTextures create_colormap_textures(const gl::GlContext& gl, std::uint32_t width, std::uint32_t count,
                                          std::span<const std::uint8_t> rgb);

} // namespace quorlith

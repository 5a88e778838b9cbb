/*
 * Uploads colormap texels, count rows of width RGB texels, into two GL textures from the same
 * bytes. One is a linear-filtered 1D texture array with one layer per colormap. The other is a
 * nearest-filtered RGBA8 2D texture for the toolkit's image widgets. The caller's unpack alignment
 * is saved first and restored after both uploads.
 */
#include "gui/map/colormap_textures.h"

#include <epoxy/gl.h>

#include <vector>

#include "gui/map/colormaps.h"
#include "util/fatal.h"

namespace quorlith {

ColormapTextures create_colormap_textures(const gl::GlContext&, std::uint32_t width, std::uint32_t count,
                                          std::span<const std::uint8_t> rgb) {
    gl::require_gl_context();
    // Done in 64 bits so width * count * 3 cannot wrap; for example width 256 and count 10 expect
    // 7680 bytes.
    const std::uint64_t expected = std::uint64_t{width} * count * 3;
    if (width == 0 || count == 0 || rgb.size() != expected)
        fatal(fmt::format("Colormap texels: expected {} bytes, got {}", expected, rgb.size()));

    ColormapTextures out;
    out.width = width;
    out.count = count;
    GLint alignment = 4;
    // Read first so the caller's setting comes back at the end; with width 3 a row is 9 bytes, not
    // a multiple of 4.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Rows of 3 * width bytes are 4-aligned only from width 4 on.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    out.texture = gl::gen_texture();
    glBindTexture(GL_TEXTURE_1D_ARRAY, out.texture.get());
    // With GL_TEXTURE_1D_ARRAY the height argument is the layer count, so each colormap becomes
    // one layer.
    glTexImage2D(GL_TEXTURE_1D_ARRAY, 0, GL_RGB, static_cast<GLsizei>(width), static_cast<GLsizei>(count), 0, GL_RGB,
                 GL_UNSIGNED_BYTE, rgb.data());
    gl::set_sampling(GL_TEXTURE_1D_ARRAY, GL_LINEAR);
    glBindTexture(GL_TEXTURE_1D_ARRAY, 0);

    // opaque_rgba builds the RGBA8 copy of the same texels that the 2D texture takes.
    const std::vector<std::uint8_t> rgba = opaque_rgba(rgb);
    out.gui_texture = gl::gen_texture();
    glBindTexture(GL_TEXTURE_2D, out.gui_texture.get());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(count), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba.data());
    gl::set_sampling(GL_TEXTURE_2D, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Restored only after the second upload, which also reads rows from client memory.
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return out;
}

} // namespace quorlith

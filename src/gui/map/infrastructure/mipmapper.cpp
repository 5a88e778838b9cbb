/*
 * Runs one mipmap compute pass on the GPU. It writes the destination layer, the four source layers
 * and the NaN bit pattern into the chosen program's argument buffer, binds the atlas texture
 * matching the tile kind as a read-write image and dispatches a 16 by 16 grid of work groups.
 */
#include "gui/map/infrastructure/mipmapper.h"

#include <epoxy/gl.h>

#include <cstring>

#include "gui/map/infrastructure/atlas.h"
#include "util/fatal.h"

namespace quorlith {

void gl_dispatch_mipmap(TileDataKind kind, gl::GLname atlas_r32f, gl::GLname atlas_rgba8, std::uint32_t dest,
                        const std::array<std::uint32_t, 4>& sources) {
    gl::require_gl_context();
    const bool is_float = kind == TileDataKind::Float;
    const gl::ComputeProgram& program = is_float ? gl::float_mipmap_program() : gl::rgba_mipmap_program();
    glUseProgram(program.program);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, program.argument_buffer);
    // Invalidating discards the buffer's previous contents, so the driver need not keep them for
    // this write.
    void* p = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, gl::kMipmapArgsBytes,
                               GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    gl::check_gl_error();
    if (!p) fatal("Could not map the mipmap argument buffer");
    std::int32_t block[6] = {static_cast<std::int32_t>(dest),       static_cast<std::int32_t>(sources[0]),
                             static_cast<std::int32_t>(sources[1]), static_cast<std::int32_t>(sources[2]),
                             static_cast<std::int32_t>(sources[3]), static_cast<std::int32_t>(TileData::kNanBits)};
    std::memcpy(p, block, sizeof block);
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, program.argument_buffer);
    glBindImageTexture(0, is_float ? atlas_r32f : atlas_rgba8, 0, GL_TRUE, 0, GL_READ_WRITE,
                       is_float ? GL_R32F : GL_RGBA8);
    glDispatchCompute(16, 16, 1);
    // The barrier lets later reads see the newly written layer.
    glMemoryBarrier(atlas_write_barrier_bits() | GL_TEXTURE_UPDATE_BARRIER_BIT);
}

} // namespace quorlith

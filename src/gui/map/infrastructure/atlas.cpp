/*
 * Gives the GL barrier bits for image loads and texture fetches.
 */
#include "gui/map/infrastructure/atlas.h"

#include <epoxy/gl.h>

namespace quorlith {

std::uint32_t atlas_write_barrier_bits() {
    return GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT;
}

} // namespace quorlith

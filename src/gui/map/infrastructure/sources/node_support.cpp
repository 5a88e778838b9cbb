/*
 * Helpers shared by the derivative nodes. The hash helpers feed a SipHasher13 in a fixed byte
 * layout so source hashes do not depend on host byte order; push_neighbour_block builds the
 * nine-tile input list the shaders index by position; dispatch_derivative_bytes uploads an
 * argument block and runs one compute pass over the atlas. DemInput keeps the one input assignment
 * under its own lock.
 */
#include "gui/map/infrastructure/sources/node_support.h"

#include <epoxy/gl.h>

#include <bit>
#include <cstring>

#include "gui/map/infrastructure/tilecache.h"
#include "util/fatal.h"
#include "util/numbers.h"

namespace quorlith {

// The leading flag keeps an absent input apart from any present one; the 0xFF byte ends the name
// so its bytes cannot run into the kind that follows.
void hash_input_assignment(SipHasher13& hasher, const std::optional<SlotId>& input) {
    hasher.write_u64(input ? 1 : 0);
    if (!input) return;
    hasher.write_u64(input->source_id.value);
    hasher.write(std::as_bytes(std::span(input->name.data(), input->name.size())));
    hasher.write_u8(0xFF);
    hasher.write_u64(static_cast<std::uint64_t>(input->kind));
}

// The bytes go lowest first whatever the host's order. Example: 1.0f is 0x3F800000 and writes 00
// 00 80 3F.
void hash_float_parameter(SipHasher13& hasher, float value) {
    hasher.write_u64(4);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) hasher.write_u8(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// The coordinates are summed in 64 bits before saturating, so a centre at the int32 limit repeats
// the edge tile instead of overflowing.
void push_neighbour_block(SmallVec16<TileRequest>& requests, const SlotId& slot, TileCoord centre) {
    for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            requests.push_back(TileRequest{slot, centre.level, saturate<std::int32_t>(centre.x + dx),
                                           saturate<std::int32_t>(centre.y + dy)});
}

// Layers beyond the int32 range are clamped to its limits.
std::int32_t shader_layer(const ResolvedTile& tile) { return saturate<std::int32_t>(tile.layer); }

void dispatch_derivative_bytes(const gl::ComputeProgram& program, std::span<const std::byte> arguments,
                               gl::GLname atlas_texture) {
    gl::require_gl_context();
    glUseProgram(program.program);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, program.argument_buffer);
    const auto size = static_cast<GLsizeiptr>(arguments.size());
    // The invalidate flag lets GL discard the buffer's old contents, since the whole block is
    // rewritten.
    void* mapped = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, size, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (!mapped) fatal("Could not map the argument buffer of a derivative shader");
    std::memcpy(mapped, arguments.data(), arguments.size());
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    // Binding 0 matches the shaders' std430 argument block.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, program.argument_buffer);
    // Layered binding (GL_TRUE) so the shader can address any atlas layer through one image unit,
    // as r32f.
    glBindImageTexture(0, atlas_texture, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R32F);
    glDispatchCompute(16, 16, 1);
    // Texture fetches too: the written tile is drawn from the atlas as a texture.
    glMemoryBarrier(atlas_write_barrier_bits() | GL_TEXTURE_UPDATE_BARRIER_BIT);
}

// The slot names the node itself with the "DEM" descriptor's name and kind.
std::optional<SlotId> DemInput::slot(SourceId node, std::size_t index) {
    if (index != 0) return std::nullopt;
    return SlotId{node, kDescriptors[0].name, kDescriptors[0].kind};
}

// Assigning again replaces the previous upstream slot.
void DemInput::set(std::string_view input, const SlotId& upstream) {
    if (input == kName) *assigned_.lock() = upstream;
}

std::optional<SlotId> DemInput::get(std::string_view input) const {
    if (input != kName) return std::nullopt;
    return *assigned_.lock();
}

} // namespace quorlith

#pragma once
// Pieces shared by the derivative nodes: content hashing of their settings, the
// 3 x 3 input block of a GPU step, and the dispatch of a derivative shader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gl/gl.h"
#include "types/map_types/source_traits.h"
#include "util/guarded.h"
#include "util/siphash.h"

namespace quorlith {

// An input assignment as a 64-bit 1 or 0; when present the source id, the slot
// name's bytes and one 0xFF byte, and the kind as a 64-bit number.
void hash_input_assignment(SipHasher13& hasher, const std::optional<SlotId>& input);
// The 64-bit length 4, then the float's four bytes.
void hash_float_parameter(SipHasher13& hasher, float value);

// The one "DEM" input every derivative node has: its descriptor and its assignment.
class DemInput {
public:
    static constexpr std::string_view kName = "DEM";
    static std::span<const SlotDescriptor> descriptors() { return kDescriptors; }
    // The node's own slot for input `index`; only 0 exists.
    static std::optional<SlotId> slot(SourceId node, std::size_t index);

    // Assignments to any other input name are ignored.
    void set(std::string_view input, const SlotId& upstream);
    std::optional<SlotId> get(std::string_view input) const;
    // For compute and hashing; the node's lock order starts here.
    Guarded<std::optional<SlotId>>::Guard lock() const { return assigned_.lock(); }

private:
    static constexpr SlotDescriptor kDescriptors[] = {{kName, TileDataKind::Float}};
    mutable Guarded<std::optional<SlotId>> assigned_;
};

// The nine tiles around (level, x, y) of `slot`: rows y-1, y, y+1, within a row
// columns x-1, x, x+1, so entry 3 (dy + 1) + (dx + 1) is the neighbour at (dx, dy).
void push_neighbour_block(SmallVec16<TileRequest>& requests, const SlotId& slot, TileCoord centre);

// Atlas layer as the shaders' int field.
std::int32_t shader_layer(const ResolvedTile& tile);

// Runs one derivative shader over one tile: writes the argument block into the
// program's buffer (mapped for writing), binds it to storage binding 0 and the
// atlas to image unit 0, dispatches 16 x 16 groups and waits on the image writes.
// The GL context must exist; a failed mapping is fatal.
void dispatch_derivative_bytes(const gl::ComputeProgram& program, std::span<const std::byte> arguments,
                               gl::GLname atlas_texture);

template <typename Args>
void dispatch_derivative(const gl::ComputeProgram& program, const Args& arguments, gl::GLname atlas_texture) {
    dispatch_derivative_bytes(program, std::as_bytes(std::span<const Args, 1>(&arguments, 1)), atlas_texture);
}

} // namespace quorlith

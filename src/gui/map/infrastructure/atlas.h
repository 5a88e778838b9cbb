#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "gl/gl.h"
#include "types/map_types/source_traits.h"
#include "types/map_types/tile_data.h"

// The tile atlas as the tile cache and the mipmapper both see it: a slot, the GPU
// backend interface and the barrier after compute writes. The GL backend and the
// atlas sizing live with the tile cache.
namespace quorlith {

struct AtlasSlot {
    std::uint32_t index = 0;
    friend constexpr auto operator<=>(const AtlasSlot&, const AtlasSlot&) = default;
};

inline std::span<const std::uint32_t> tile_words(const TileData& tile) {
    return {static_cast<const std::uint32_t*>(tile.bytes()), kTileSamples};
}
inline std::span<std::uint32_t> tile_words(TileData& tile) {
    return {static_cast<std::uint32_t*>(tile.bytes()), kTileSamples};
}

// The GPU side of the cache: the atlas and the transfers in and out of it. The
// GL one is GlAtlasBackend (tilecache.h); tests use an in-memory one. GUI thread only.
class AtlasBackend {
public:
    virtual ~AtlasBackend() = default;
    // Layers allocated now.
    virtual std::uint32_t layer_count() const = 0;
    // The most layers the atlas may grow to.
    virtual std::uint32_t layer_capacity() const { return layer_count(); }
    // Grows the atlas to `layers` (more than now, at most the capacity), keeping every layer's
    // texels; the texture names may change. False when that many could not be allocated.
    virtual bool grow(std::uint32_t /*layers*/) { return false; }
    virtual gl::GLname atlas_texture() const = 0;
    virtual gl::GLname rgba_texture_view() const = 0;
    // Exactly 65,536 words (checked by the cache).
    virtual void upload(std::span<const std::uint32_t> words, AtlasSlot slot) = 0;
    virtual void download(AtlasSlot slot, std::span<std::uint32_t> destination) = 0;
    // Builds dest from the four children in child order (mipmapper).
    virtual void build_mipmap(TileDataKind kind, AtlasSlot dest, const std::array<AtlasSlot, 4>& sources) = 0;
};

// The barrier after compute shaders wrote atlas texels: later image loads and
// texture fetches (tile drawing, derivative inputs) must both see them.
std::uint32_t atlas_write_barrier_bits();

} // namespace quorlith

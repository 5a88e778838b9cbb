/*
 * Sizes and allocates the GPU tile atlas, a 2D array texture of 256 × 256 single-float layers, and
 * keeps a cache that maps tile keys to its layers. GlAtlasBackend probes GL limits and vendor
 * memory queries, allocates with halving retries, and moves tile words in and out through a shader
 * storage buffer and compute dispatches. TileCache tracks each layer as free, reserved or used,
 * with a last-use time. It keeps a RAM LRU of tile data, or its absence, so evicted tiles can come
 * back without recomputing. It grows the atlas by doubling before it evicts the least recently
 * used layer, and it respects paint holds.
 */
#include "gui/map/infrastructure/tilecache.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

#include "gui/map/infrastructure/mipmapper.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/utf8.h"

namespace quorlith {
namespace {

constexpr std::string_view kTarget = "quorlith::gui::map::infrastructure::tilecache";
// Bytes per layer: 256 × 256 samples of 4 bytes, which is 256 KiB.
constexpr std::int64_t kLayerBytes = 256 * 256 * 4;

// Keeps three quarters of the reported memory and limits the layers to what fits: 8,388,608 KiB
// gives a budget of 6,291,456 KiB and at most 24,576 layers. A failed or zero query leaves the
// layers unchanged.
std::int64_t apply_budget(std::int64_t layers, const VendorMemoryAnswer& answer, std::string_view vendor) {
    if (answer.error || answer.kib == 0) return layers;
    const std::int64_t budget = answer.kib * 3 / 4;
    QLOG_INFO(kTarget, "Available GPU Memory: {} KiB ({})", budget, vendor);
    return std::min(layers, budget * 1024 / kLayerBytes);
}

// Mesa and others raise GL_INVALID_ENUM for a vendor query they do not know. That is
// the expected answer, not a fault: keep it out of the debug log and the error state.
VendorMemoryAnswer query_vendor_memory(GLenum pname) {
    const bool debug_output = glIsEnabled(GL_DEBUG_OUTPUT) == GL_TRUE;
    if (debug_output) glDisable(GL_DEBUG_OUTPUT);
    // Pending errors are drained first, so the check after the query reports only this query.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint values[4] = {0, 0, 0, 0};
    glGetIntegerv(pname, values);
    VendorMemoryAnswer answer;
    answer.error = glGetError() != GL_NO_ERROR;
    // Only the first returned integer is used, as a KiB figure.
    answer.kib = values[0];
    if (debug_output) glEnable(GL_DEBUG_OUTPUT);
    return answer;
}

} // namespace

// Takes the smallest of the driver's layer limit, the optional cap and both memory budgets, with a
// further cap of 512 when the renderer string mentions Intel; the result is never negative.
std::int64_t choose_atlas_layers(const AtlasProbe& probe) {
    std::int64_t layers = probe.max_array_layers;
    if (probe.layer_cap) layers = std::min<std::int64_t>(layers, *probe.layer_cap);
    layers = apply_budget(layers, probe.nvx, "NV");
    layers = apply_budget(layers, probe.ati, "ATI");
    if (probe.renderer.find("Intel") != std::string::npos) layers = std::min<std::int64_t>(layers, 512);
    return std::max<std::int64_t>(layers, 0);
}

// Tries the requested count and halves it after each refusal; a refusal at 511 layers or fewer is
// fatal. For example, 4000, 2000 and 1000 are tried, then 500 fails and stops. With the GL
// allocator a request of 0 is refused, and so it is fatal at once.
std::uint32_t allocate_atlas_layers(std::int64_t layers, const std::function<bool(std::uint32_t)>& try_allocate) {
    auto n = static_cast<std::uint32_t>(std::clamp<std::int64_t>(layers, 0, UINT32_MAX));
    for (;;) {
        if (try_allocate(n)) return n;
        const std::uint32_t tried = n;
        n /= 2;
        if (tried <= 511) fatal("Could not allocate atlas!");
    }
}

namespace {

// An R32F array texture of `layers` 256 x 256 layers, or none when the card refuses it.
std::optional<gl::Texture> allocate_atlas_texture(std::uint32_t layers) {
    gl::Texture atlas = gl::gen_texture();
    glBindTexture(GL_TEXTURE_2D_ARRAY, atlas.get());
    // Errors are drained so that the check after glTexStorage3D sees only that call.
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_R32F, 256, 256, static_cast<GLsizei>(layers));
    const bool allocated = glGetError() == GL_NO_ERROR && layers > 0;
    if (allocated) gl::set_sampling(GL_TEXTURE_2D_ARRAY, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    if (!allocated) return std::nullopt;
    // Each layer is 256 KiB, hence layers × 256.
    QLOG_INFO(kTarget, "Allocated Atlas: {} KiB ({} pages).", std::uint64_t{layers} * 256, layers);
    return atlas;
}

// A second texture over the same storage, read as four 8-bit channels with linear filtering;
// build_mipmap passes it to the mipmap dispatch.
gl::Texture rgba_view_of(const gl::Texture& atlas, std::uint32_t layers) {
    gl::Texture view = gl::gen_texture();
    glTextureView(view.get(), GL_TEXTURE_2D_ARRAY, atlas.get(), GL_RGBA8, 0, 1, 0, layers);
    glBindTexture(GL_TEXTURE_2D_ARRAY, view.get());
    gl::set_sampling(GL_TEXTURE_2D_ARRAY, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    return view;
}

} // namespace

std::unique_ptr<GlAtlasBackend> GlAtlasBackend::create(const gl::GlContext&, std::optional<std::uint32_t> layer_cap,
                                                       std::uint32_t first_layers) {
    gl::require_gl_context();
    gl::insert_debug_marker("Starting to get vendor parameters");
    AtlasProbe probe;
    const auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? to_valid_utf8(reinterpret_cast<const char*>(s)) : std::string();
    };
    probe.renderer = text(GL_RENDERER);
    QLOG_INFO(kTarget, "Vendor: '{}' Platform: '{}' Version '{}' GLSL '{}'", text(GL_VENDOR), probe.renderer,
              text(GL_VERSION), text(GL_SHADING_LANGUAGE_VERSION));
    GLint max_layers = 0;
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &max_layers);
    probe.max_array_layers = max_layers;
    probe.layer_cap = layer_cap;
    // These results feed the memory budgets in choose_atlas_layers.
    probe.nvx = query_vendor_memory(0x9049);
    probe.ati = query_vendor_memory(0x87FC);
    const std::int64_t wanted = choose_atlas_layers(probe);
    gl::insert_debug_marker("Done getting vendor parameters");

    std::optional<gl::Texture> atlas;
    // The first try asks for first_layers (at least 1) but never more than wanted; later grow
    // calls add the rest up to capacity. Wanted 8192 with first_layers 256 gives 256 layers now
    // and a capacity of 8192.
    const std::uint32_t layers =
        allocate_atlas_layers(std::min<std::int64_t>(wanted, std::max<std::uint32_t>(first_layers, 1)), [&](std::uint32_t n) {
            atlas = allocate_atlas_texture(n);
            return atlas.has_value();
        });
    // After success, the lambda has left atlas holding the texture of the last, accepted try.
    gl::Texture view = rgba_view_of(*atlas, layers);
    // Capacity is at least the allocated count, so grow is never asked to shrink.
    const auto capacity = static_cast<std::uint32_t>(std::clamp<std::int64_t>(wanted, layers, UINT32_MAX));
    return std::unique_ptr<GlAtlasBackend>(new GlAtlasBackend(std::move(*atlas), std::move(view), layers, capacity));
}

bool GlAtlasBackend::grow(std::uint32_t layers) {
    // Only growth within capacity is tried; on any refusal the old atlas stays in use.
    if (layers <= layers_ || layers > capacity_) return false;
    std::optional<gl::Texture> atlas = allocate_atlas_texture(layers);
    if (!atlas) {
        QLOG_WARN(kTarget, "Could not grow the atlas to {} pages; it stays at {}.", layers, layers_);
        return false;
    }
    // Compute shaders wrote the old layers through image stores.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    // Only the old layers are copied; the added layers hold no tile data until written.
    glCopyImageSubData(atlas_.get(), GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, atlas->get(), GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0,
                       256, 256, static_cast<GLsizei>(layers_));
    // The view is rebuilt because it refers to the old storage.
    rgba_view_ = rgba_view_of(*atlas, layers);
    atlas_ = std::move(*atlas);
    layers_ = layers;
    return true;
}

namespace {
void* map_transfer_buffer(GLintptr offset, GLsizeiptr length, GLbitfield access) {
    void* p = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, offset, length, access);
    gl::check_gl_error();
    if (!p) fatal("Could not map the tile transfer buffer");
    return p;
}
} // namespace

// The buffer holds a 4-byte layer index followed by the tile's words. The program writes the layer
// through an R32UI image binding of the float atlas.
void GlAtlasBackend::upload(std::span<const std::uint32_t> words, AtlasSlot slot) {
    const auto& t = gl::tile_transfer_programs();
    glUseProgram(t.upload);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, t.buffer);
    auto* p = static_cast<unsigned char*>(map_transfer_buffer(
        0, gl::kTransferBufferBytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    const std::int32_t index = static_cast<std::int32_t>(slot.index);
    std::memcpy(p, &index, 4);
    std::memcpy(p + 4, words.data(), words.size_bytes());
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, t.buffer);
    glBindImageTexture(0, atlas_.get(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R32UI);
    glDispatchCompute(16, 16, 1);
    glMemoryBarrier(atlas_write_barrier_bits());
}

void GlAtlasBackend::download(AtlasSlot slot, std::span<std::uint32_t> destination) {
    const auto& t = gl::tile_transfer_programs();
    glUseProgram(t.download);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, t.buffer);
    // Only the index word is written, so only that range is invalidated.
    auto* p = static_cast<unsigned char*>(map_transfer_buffer(0, 4, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT));
    const std::int32_t index = static_cast<std::int32_t>(slot.index);
    std::memcpy(p, &index, 4);
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, t.buffer);
    glBindImageTexture(0, atlas_.get(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R32UI);
    glDispatchCompute(16, 16, 1);
    // Makes the shader's buffer writes visible to the mapping below, which reads the words from
    // offset 4.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    const auto* q = static_cast<const unsigned char*>(map_transfer_buffer(4, gl::kTransferBufferBytes - 4, GL_MAP_READ_BIT));
    std::memcpy(destination.data(), q, destination.size_bytes());
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
}

void GlAtlasBackend::build_mipmap(TileDataKind kind, AtlasSlot dest, const std::array<AtlasSlot, 4>& sources) {
    gl_dispatch_mipmap(kind, atlas_.get(), rgba_view_.get(), dest.index,
                       {sources[0].index, sources[1].index, sources[2].index, sources[3].index});
}

// Layer 0 is reserved and filled with an all-NaN tile, and keys of tiles without data map to it.
TileCache::TileCache(std::unique_ptr<AtlasBackend> backend, std::shared_ptr<const Clock> clock)
    : backend_(std::move(backend)), clock_(std::move(clock)) {
    layer_count_ = backend_->layer_count();
    layer_capacity_ = std::max(layer_count_, backend_->layer_capacity());
    gpu_entry_table_.assign(layer_count_, GpuSlotState{});
    paint_holds_.assign(layer_count_, false);
    // This is checked before entry 0 is touched, which an empty table would not have.
    if (layer_count_ == 0) fatal("Could not allocate atlas!");
    gpu_entry_table_[0].kind = GpuSlotState::Kind::Reserved;
    // The RAM cache holds at least 4096 tiles, or as many as the atlas may ever hold if that is
    // more.
    ram_capacity_ = std::max<std::size_t>(layer_capacity_, 4096);
    const TileData nan = TileData::nan();
    upload_data(tile_words(nan), AtlasSlot{0});
}

SharedGuarded<TileCache> TileCache::create(const gl::GlContext& gl, const TileCacheOptions& options) {
    return std::make_shared<Guarded<TileCache>>(GlAtlasBackend::create(gl, options.layer_cap, options.first_layers),
                                                options.clock);
}

// A wrong word count or an out-of-range layer is fatal before the backend is reached.
void TileCache::upload_data(std::span<const std::uint32_t> words, AtlasSlot slot) {
    if (words.size() != kTileSamples) fatal(fmt::format("A tile holds 65536 words, not {}", words.size()));
    if (slot.index >= layer_count_) fatal("Entry in tile_entries points to cache slot > cache size");
    backend_->upload(words, slot);
}

void TileCache::download_data(AtlasSlot slot, std::span<std::uint32_t> destination) {
    if (destination.size() != kTileSamples) fatal(fmt::format("A tile holds 65536 words, not {}", destination.size()));
    if (slot.index >= layer_count_) fatal("Entry in tile_entries points to cache slot > cache size");
    backend_->download(slot, destination);
}

TileCacheStatistics TileCache::get_statistics() const {
    TileCacheStatistics s;
    s.pages = layer_count_;
    s.entries = tile_entries_.size();
    s.ram_entries = ram_cache_.size();
    s.ram_capacity = ram_capacity_;
    for (const GpuSlotState& e : gpu_entry_table_) {
        switch (e.kind) {
        case GpuSlotState::Kind::Free: ++s.free; break;
        case GpuSlotState::Kind::Reserved: ++s.reserved; break;
        case GpuSlotState::Kind::Used:
            ++s.used;
            if (!s.oldest_use || e.last_use < *s.oldest_use) s.oldest_use = e.last_use;
            break;
        }
    }
    return s;
}

// Only a used layer is freed; a key mapped to the reserved layer 0 leaves that layer reserved.
void TileCache::remove_cached_entry_if_exists(const TileKey& key) {
    auto it = tile_entries_.find(key);
    if (it == tile_entries_.end()) return;
    GpuSlotState& state = gpu_entry_table_.at(it->second.index);
    if (state.kind == GpuSlotState::Kind::Used) state = GpuSlotState{};
    tile_entries_.erase(it);
}

// A free layer is taken at once; otherwise the oldest layer is tracked separately among unheld and
// held layers. Growth comes before eviction, and a held layer is evicted only when no unheld one
// exists.
AtlasSlot TileCache::allocate_next_free_slot() {
    const TimePoint now = clock_->now();
    std::optional<std::uint32_t> oldest;
    std::optional<std::uint32_t> oldest_held;
    for (std::uint32_t i = 0; i < gpu_entry_table_.size(); ++i) {
        GpuSlotState& e = gpu_entry_table_[i];
        if (e.kind == GpuSlotState::Kind::Reserved) continue;
        if (e.kind == GpuSlotState::Kind::Free) {
            e = {GpuSlotState::Kind::Used, now};
            return AtlasSlot{i};
        }
        // Strictly older only: on equal ages the lower layer stays.
        std::optional<std::uint32_t>& pick = paint_holds_[i] ? oldest_held : oldest;
        if (!pick || e.last_use < gpu_entry_table_[*pick].last_use) pick = i;
    }
    // A full atlas below its capacity grows before anything is evicted.
    if (const std::uint32_t first_new = layer_count_; grow()) {
        gpu_entry_table_[first_new] = {GpuSlotState::Kind::Used, now};
        return AtlasSlot{first_new};
    }
    if (!oldest && oldest_held) {
        // More tiles in view than the atlas holds: a planned tile has to go, and the
        // paint, which checks every tile's key, leaves it out.
        QLOG_DEBUG(kTarget, "evicting layer {} held for the paint", *oldest_held);
        paint_holds_[*oldest_held] = false;
        oldest = oldest_held;
    }
    if (!oldest) fatal("Everything is new and nothing is free!");
    // Every key mapped to the evicted layer loses its entry; its data may still sit in the RAM
    // cache.
    std::erase_if(tile_entries_, [&](const auto& entry) { return entry.second.index == *oldest; });
    gpu_entry_table_[*oldest] = {GpuSlotState::Kind::Used, now};
    return AtlasSlot{*oldest};
}

// Doubles up to capacity: 256 layers with a capacity of 1000 grow to 512, then to 1000. A refused
// grow sets the capacity to the current count, so no later call tries again.
bool TileCache::grow() {
    if (layer_count_ >= layer_capacity_) return false;
    const std::uint32_t layers =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(layer_capacity_, std::uint64_t{layer_count_} * 2));
    if (!backend_->grow(layers)) {
        layer_capacity_ = layer_count_;
        return false;
    }
    layer_count_ = layers;
    gpu_entry_table_.resize(layer_count_, GpuSlotState{});
    paint_holds_.resize(layer_count_, false);
    return true;
}

// Clearing the key's old mapping first frees its layer, so the allocation can take that layer
// instead of evicting another.
ResolvedTile TileCache::reserve_output_slot(const TileKey& key) {
    remove_cached_entry_if_exists(key);
    const AtlasSlot slot = allocate_next_free_slot();
    if (slot.index >= gpu_entry_table_.size()) fatal("assertion failed: reserved slot lies outside the atlas");
    map_key(key, slot);
    return {slot.index, key};
}

// A clone, or an absent value for no data, is stored only for a new key. A size at or above
// capacity then drops the least recent entry.
void TileCache::insert_into_ram_cache_if_not_exists(const TileKey& key, const TileData* words) {
    if (!ram_cache_.contains(key)) ram_cache_.put(key, words ? RamValue(words->clone()) : RamValue());
    if (ram_cache_.size() >= ram_capacity_) ram_cache_.pop_least_recent();
}

// The old mapping is cleared and the RAM cache trimmed before a layer is allocated and the data
// uploaded; the RAM entry then receives the moved data.
ResolvedTile TileCache::insert_data(const TileKey& key, TileData&& words) {
    remove_cached_entry_if_exists(key);
    // The value put below replaces whatever this inserts, so an absent value
    // stands in for a copy; the trim that follows it is what matters.
    insert_into_ram_cache_if_not_exists(key, nullptr);
    const AtlasSlot slot = allocate_next_free_slot();
    upload_data(tile_words(words), slot);
    map_key(key, slot);
    ram_cache_.put(key, RamValue(std::move(words)));
    return {slot.index, key};
}

// Null data is never uploaded. The key maps to layer 0 and the RAM cache records the absence, so a
// later lookup that finds no GPU entry returns layer 0 without an upload.
ResolvedTile TileCache::insert_data(const TileKey& key, const TileData* words) {
    if (words) return insert_data(key, words->clone());
    remove_cached_entry_if_exists(key);
    insert_into_ram_cache_if_not_exists(key, nullptr);
    map_key(key, AtlasSlot{0});
    ram_cache_.put(key, RamValue());
    return {0, key};
}

std::optional<ResolvedTile> TileCache::get_cached_tile(const TileKey& key) {
    if (auto it = tile_entries_.find(key); it != tile_entries_.end()) {
        const AtlasSlot slot = it->second;
        if (slot.index >= gpu_entry_table_.size()) fatal("Entry in tile_entries points to cache slot > cache size");
        GpuSlotState& state = gpu_entry_table_[slot.index];
        switch (state.kind) {
        // A hit refreshes the layer's age so that eviction passes it over; the reserved layer has
        // no age.
        case GpuSlotState::Kind::Used: state.last_use = clock_->now(); break;
        case GpuSlotState::Kind::Reserved: break;
        case GpuSlotState::Kind::Free: fatal("tile_entries pointed to free tile in the texture!");
        }
        // The key is also looked up in the RAM cache; the result is not used.
        ram_cache_.get(key);
        return ResolvedTile{slot.index, key};
    }
    if (RamValue* value = ram_cache_.get(key)) {
        // An absent RAM value marks a known empty tile, which maps to layer 0 without an upload.
        if (!*value) {
            map_key(key, AtlasSlot{0});
            return ResolvedTile{0, key};
        }
        // A RAM hit without a GPU entry is uploaded to a newly allocated layer, which may evict
        // the least recently used one.
        const TileData copy = (*value)->clone();
        const AtlasSlot slot = allocate_next_free_slot();
        upload_data(tile_words(copy), slot);
        map_key(key, slot);
        return ResolvedTile{slot.index, key};
    }
    return std::nullopt;
}

// Matches slot and position but ignores the content hash, so any cached version qualifies. GPU
// entries are searched before RAM entries, and the first match in iteration order is taken.
std::optional<ResolvedTile> TileCache::get_fallback_tile(const TileRequest& request) {
    const auto same_place = [&](const TileKey& k) {
        return k.slot == request.slot && k.level == request.level && k.x == request.x && k.y == request.y;
    };
    std::optional<TileKey> found;
    for (const auto& [key, slot] : tile_entries_) {
        if (same_place(key)) {
            found = key;
            break;
        }
    }
    if (!found) {
        for (const auto& [key, value] : ram_cache_.entries()) {
            if (same_place(key)) {
                found = key;
                break;
            }
        }
    }
    if (!found) return std::nullopt;
    // This goes through get_cached_tile, so a RAM-only match is uploaded and a GPU match has its
    // age refreshed.
    return get_cached_tile(*found);
}

void TileCache::remove_tiles_of_source(SourceId id) {
    for (auto it = tile_entries_.begin(); it != tile_entries_.end();) {
        if (it->first.slot.source_id == id) {
            GpuSlotState& state = gpu_entry_table_.at(it->second.index);
            if (state.kind == GpuSlotState::Kind::Used) state = GpuSlotState{};
            it = tile_entries_.erase(it);
        } else {
            ++it;
        }
    }
    // RAM keys are collected first and removed afterwards, so the cache is not changed while its
    // entries are walked.
    std::vector<TileKey> doomed;
    for (const auto& [key, value] : ram_cache_.entries())
        if (key.slot.source_id == id) doomed.push_back(key);
    for (const TileKey& key : doomed) ram_cache_.remove(key);
}

// Eviction passes over a held layer while any unheld candidate exists; holds last until
// release_paint_holds.
void TileCache::hold_for_paint(AtlasSlot slot) {
    if (slot.index >= layer_count_) fatal(fmt::format("paint hold on layer {} outside the atlas", slot.index));
    paint_holds_[slot.index] = true;
}

void TileCache::release_paint_holds() { paint_holds_.assign(layer_count_, false); }

// Out-of-range layers count as not held instead of failing.
bool TileCache::is_held_for_paint(AtlasSlot slot) const {
    return slot.index < layer_count_ && paint_holds_[slot.index];
}

// Lets the paint confirm that a layer still holds the key it was planned with, since eviction of a
// held layer can reassign it.
bool TileCache::holds_tile(AtlasSlot slot, const TileKey& key) const {
    auto it = tile_entries_.find(key);
    return it != tile_entries_.end() && it->second == slot;
}

} // namespace quorlith

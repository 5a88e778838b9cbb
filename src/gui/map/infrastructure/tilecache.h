#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "gl/gl.h"
#include "gui/map/infrastructure/atlas.h"
#include "types/map_types/source_traits.h"
#include "types/map_types/tile_data.h"
#include "util/clock.h"
#include "util/guarded.h"

namespace quorlith {

// What the card answers when the atlas is sized.
struct VendorMemoryAnswer {
    bool error = true;      // the query raised a GL error
    std::int64_t kib = 0;   // first value written
};
struct AtlasProbe {
    std::int64_t max_array_layers = 0;
    VendorMemoryAnswer nvx;
    VendorMemoryAnswer ati;
    std::string renderer;
    std::optional<std::uint32_t> layer_cap; // injected limit (tests, small machines)
};
// Layer count from the card's limits and three quarters of its free memory; logs the budgets.
std::int64_t choose_atlas_layers(const AtlasProbe& probe);
// Tries try_allocate(layers); on failure halves while the tried count was above 511.
// Fatal "Could not allocate atlas!" when an allocation of 511 or fewer fails.
std::uint32_t allocate_atlas_layers(std::int64_t layers, const std::function<bool(std::uint32_t)>& try_allocate);

// Layers the atlas starts with: allocating the whole atlas at start costs seconds on a software
// renderer, which clears it in memory, while a start map needs a few dozen.
inline constexpr std::uint32_t kFirstAtlasLayers = 128;

class GlAtlasBackend final : public AtlasBackend {
public:
    // Probes the card for its layer limit and free memory, which give the capacity, and
    // allocates the R32F atlas with the first of those layers (halving that count while
    // allocation fails) and its RGBA8 view.
    static std::unique_ptr<GlAtlasBackend> create(const gl::GlContext& gl, std::optional<std::uint32_t> layer_cap,
                                                  std::uint32_t first_layers = kFirstAtlasLayers);

    std::uint32_t layer_count() const override { return layers_; }
    std::uint32_t layer_capacity() const override { return capacity_; }
    // A new atlas and view of that size; the old layers are copied over on the card.
    bool grow(std::uint32_t layers) override;
    gl::GLname atlas_texture() const override { return atlas_.get(); }
    gl::GLname rgba_texture_view() const override { return rgba_view_.get(); }
    void upload(std::span<const std::uint32_t> words, AtlasSlot slot) override;
    void download(AtlasSlot slot, std::span<std::uint32_t> destination) override;
    void build_mipmap(TileDataKind kind, AtlasSlot dest, const std::array<AtlasSlot, 4>& sources) override;

private:
    GlAtlasBackend(gl::Texture atlas, gl::Texture view, std::uint32_t layers, std::uint32_t capacity)
        : atlas_(std::move(atlas)), rgba_view_(std::move(view)), layers_(layers), capacity_(capacity) {}
    gl::Texture atlas_;
    gl::Texture rgba_view_;
    std::uint32_t layers_;
    std::uint32_t capacity_;
};

// Map in recency order without a capacity of its own (the tile cache trims it by
// hand); recency changes only through get and put.
template <typename K, typename V>
class RecencyMap {
public:
    using Entry = std::pair<K, V>;
    bool contains(const K& key) const { return index_.contains(key); }
    std::size_t size() const { return index_.size(); }
    // Makes the entry the most recent one.
    V* get(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }
    const V* peek(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    void put(const K& key, V value) {
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = std::move(value);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
    }
    bool remove(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        order_.erase(it->second);
        index_.erase(it);
        return true;
    }
    void pop_least_recent() {
        if (order_.empty()) return;
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    // Most recent first.
    const std::list<Entry>& entries() const { return order_; }

private:
    std::list<Entry> order_;
    std::unordered_map<K, typename std::list<Entry>::iterator> index_;
};

struct GpuSlotState {
    enum class Kind : std::uint8_t { Free, Used, Reserved };
    Kind kind = Kind::Free;
    TimePoint last_use{};
};

struct TileCacheStatistics {
    std::uint64_t pages = 0;
    std::uint64_t entries = 0;
    std::uint64_t used = 0;
    std::uint64_t free = 0;
    std::uint64_t reserved = 0;
    std::uint64_t ram_entries = 0;
    std::uint64_t ram_capacity = 0;
    std::optional<TimePoint> oldest_use;
};

struct TileCacheOptions {
    std::shared_ptr<const Clock> clock = steady_clock();
    std::optional<std::uint32_t> layer_cap;
    std::uint32_t first_layers = kFirstAtlasLayers;
};

// Tiles resident in the atlas and tile values in RAM. Sits behind one mutex; every
// path that reaches the backend runs on the GUI thread. Takes no further lock.
class TileCache {
public:
    using RamValue = std::optional<TileData>; // absent: known to hold no data

    // Fills layer 0 with NaN and reserves it.
    TileCache(std::unique_ptr<AtlasBackend> backend, std::shared_ptr<const Clock> clock);
    static SharedGuarded<TileCache> create(const gl::GlContext& gl, const TileCacheOptions& options = {});

    void upload_data(std::span<const std::uint32_t> words, AtlasSlot slot);
    void download_data(AtlasSlot slot, std::span<std::uint32_t> destination);
    TileCacheStatistics get_statistics() const;
    ResolvedTile reserve_output_slot(const TileKey& key);
    void remove_cached_entry_if_exists(const TileKey& key);
    AtlasSlot allocate_next_free_slot();
    ResolvedTile insert_data(const TileKey& key, const TileData* words);
    // Same, keeping the given tile as the RAM copy instead of copying it.
    ResolvedTile insert_data(const TileKey& key, TileData&& words);
    void insert_into_ram_cache_if_not_exists(const TileKey& key, const TileData* words);
    std::optional<ResolvedTile> get_cached_tile(const TileKey& key);
    std::optional<ResolvedTile> get_fallback_tile(const TileRequest& request);
    void remove_tiles_of_source(SourceId id);

    // Hand-over to the paint: the map maker holds every layer it puts into a tile list;
    // eviction passes over held layers while any other Used layer is left, so the tiles
    // planned after one frame are still there when the next frame paints them. Holds are
    // released at the start of the next pass.
    void hold_for_paint(AtlasSlot slot);
    void release_paint_holds();
    bool is_held_for_paint(AtlasSlot slot) const;
    // True while layer still holds key's tile (what the paint checks before drawing it).
    bool holds_tile(AtlasSlot slot, const TileKey& key) const;

    bool is_resident(const TileKey& key) const { return tile_entries_.contains(key); }
    const std::unordered_map<TileKey, AtlasSlot>& tile_entries() const { return tile_entries_; }
    const RecencyMap<TileKey, RamValue>& ram_cache() const { return ram_cache_; }
    const std::vector<GpuSlotState>& gpu_entry_table() const { return gpu_entry_table_; }
    std::uint32_t layer_count() const { return layer_count_; }
    // The layers the atlas may grow to: it grows, doubling, when no layer is free.
    std::uint32_t layer_capacity() const { return layer_capacity_; }
    std::size_t ram_capacity() const { return ram_capacity_; }
    gl::GLname atlas_texture() const { return backend_->atlas_texture(); }
    gl::GLname rgba_texture_view() const { return backend_->rgba_texture_view(); }
    AtlasBackend& backend() { return *backend_; }

private:
    void map_key(const TileKey& key, AtlasSlot slot) { tile_entries_.insert_or_assign(key, slot); }
    // Doubles the atlas towards its capacity; false when it cannot grow (any more).
    bool grow();

    std::unique_ptr<AtlasBackend> backend_;
    std::shared_ptr<const Clock> clock_;
    std::vector<GpuSlotState> gpu_entry_table_;
    std::vector<bool> paint_holds_;
    std::unordered_map<TileKey, AtlasSlot> tile_entries_;
    RecencyMap<TileKey, RamValue> ram_cache_;
    std::size_t ram_capacity_ = 0;
    std::uint32_t layer_count_ = 0;
    std::uint32_t layer_capacity_ = 0;
};

} // namespace quorlith

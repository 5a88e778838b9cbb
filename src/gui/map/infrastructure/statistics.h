#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <span>
#include <utility>
#include <vector>

#include "gui/map/infrastructure/graph.h"
#include "types/map_types/source_traits.h"
#include "types/map_types/tile_data.h"
#include "util/guarded.h"
#include "util/lru_map.h"

namespace quorlith {

inline constexpr std::size_t kHistogramBins = 256;

// Statistics of the finite values of one tile or of one output. Sums are kept in
// 64 bits: in 32 bits the sum of squares of elevations loses every digit the
// standard deviation needs.
struct TileStatistics {
    std::uint64_t count = 0;
    float min = 0.0f;
    float max = 0.0f;
    double sum = 0.0;
    double sum_of_squares = 0.0;
    float bin_width = 0.0f;
    std::array<std::uint64_t, kHistogramBins> histogram{};
    std::uint64_t min_bin_count = 0;
    std::uint64_t max_bin_count = 0;

    friend bool operator==(const TileStatistics&, const TileStatistics&) = default;
};

// None (empty statistics) when no value is finite.
std::optional<TileStatistics> compute_tile_statistics(std::span<const float> values);

// Merges statistics of several tiles; the merged histogram spreads each tile bin
// evenly over the merged bins it spans, dropping remainders. None for an empty list.
std::optional<TileStatistics> merge_tile_statistics(std::span<const TileStatistics> tiles);

// What the statistics need of the tile pipeline: a tile's values from the RAM cache.
enum class TileValues : std::uint8_t {
    Copied,  // the 65,536 values were copied into the buffer
    NoData,  // the tile is known to hold no data
    Pending, // not in RAM: a download was asked for, try again in a later frame
};

class TileValueProvider {
public:
    virtual ~TileValueProvider() = default;
    // Locks what it needs itself (render queue, then tile cache) and issues no GL call.
    virtual TileValues read_tile_values(const TileKey& key, std::span<float> out) = 0;
};

// The tiles whose statistics stand for a whole output, between 1 and 64 of them.
// Never finer than `finest_level`, so every tile is one the source computes; an
// extent at negative coordinates is covered like any other. Empty when the extent
// cannot be sampled (NaN bounds, zero size on a tile border, beyond level 31).
std::vector<TileCoord> statistics_tiles_for_extent(const Extent& extent, std::int32_t finest_level);

// Caches of tile and output statistics keyed by content hash. Callers hold the
// lock around the MapStatistics for the whole call; it comes before the graph.
class MapStatistics {
public:
    static constexpr std::size_t kTileCapacity = 100'000;
    static constexpr std::size_t kSourceCapacity = 100;

    struct SourceKey {
        SlotId slot;
        std::uint64_t source_hash = 0;
        friend bool operator==(const SourceKey&, const SourceKey&) = default;
    };
    struct SourceKeyHash {
        std::size_t operator()(const SourceKey& k) const noexcept;
    };

    MapStatistics() : MapStatistics(kTileCapacity, kSourceCapacity) {}
    MapStatistics(std::size_t tile_capacity, std::size_t source_capacity);

    // Null while the tile's values are not available yet. The pointer stays valid
    // until the next call that adds to the caches.
    const std::optional<TileStatistics>* get_stats_for_tile(const TileKey& key, TileValueProvider& tiles);
    const TileStatistics* get_stats_for_source(const SlotId& slot, Guarded<Graph>& graph, TileValueProvider& tiles);
    // The declared range of the output widened by every cached tile of its current content.
    std::optional<ValueRange> get_value_range(const SlotId& slot, Guarded<Graph>& graph) const;
    // The same widening by a walk over every cached tile; for checking the index.
    std::optional<ValueRange> cached_tiles_range_by_walk(const SlotId& slot, std::uint64_t source_hash) const;

    const LruMap<TileKey, std::optional<TileStatistics>>& tile_stats() const { return tile_stats_; }
    const LruMap<SourceKey, TileStatistics, SourceKeyHash>& source_stats() const { return source_stats_; }

private:
    // Minima and maxima of the non-empty cached tiles of each output and content,
    // so the value range needs no walk over the whole tile cache.
    struct Extremes {
        std::multiset<float> mins;
        std::multiset<float> maxs;
    };
    void put_tile_stats(const TileKey& key, std::optional<TileStatistics> stats);
    void forget_extremes(const TileKey& key, const std::optional<TileStatistics>& stats);

    LruMap<TileKey, std::optional<TileStatistics>> tile_stats_;
    std::unordered_map<SourceKey, Extremes, SourceKeyHash> extremes_;
    LruMap<SourceKey, TileStatistics, SourceKeyHash> source_stats_;
    std::unique_ptr<float[]> scratch_tile_;
};

} // namespace quorlith

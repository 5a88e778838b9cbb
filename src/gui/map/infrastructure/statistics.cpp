/*
 * Computes statistics for the finite samples of single tiles (count, extremes, 64-bit sums and a
 * 256-bin histogram), merges them into statistics for a whole output, and picks which tiles stand
 * for an output's extent. MapStatistics caches per-tile results in one LRU keyed by tile key, and
 * merged results in another keyed by slot and recursive content hash. A tile whose values are
 * still pending yields null, caches nothing and is retried on a later call. Beside the tile cache
 * it keeps, per output and content, multisets of tile minima and maxima. These are updated as tile
 * entries are inserted, replaced or pushed out of a full cache, so get_value_range needs no walk
 * over the tile cache.
 */
#include "gui/map/infrastructure/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/numbers.h"

namespace quorlith {
namespace {

// The bin width is this fraction of the value span, so the span fills exactly the 256 bins: min 0
// and max 512 give a width of 2.
constexpr float kBinFraction = 0.00390625f; // 1/256
// These fixed widths are used when the span is zero because all finite values are equal; the merge
// uses a far smaller one than a single tile does.
constexpr float kTileMinBinWidth = 0.00001f;
constexpr float kMergedMinBinWidth = 0.000000001f;
// Narrowing keeps going until this many tiles are reached, then stops.
constexpr std::size_t kNarrowLimit = 16;
// Without a level range, the search may go down to this level.
constexpr std::int32_t kDefaultFinestLevel = -31;
// Coarsest level at which the search still looks for a start.
constexpr std::int32_t kCoarsestStartLevel = 31;

// The value is clamped to the last bin, so value == max lands there: with min 0 and width 2, value
// 512 gives floor(256) = 256, clamped to 255, while value 5 gives bin 2.
std::size_t bin_of(float value, float min, float bin_width) {
    const std::uint64_t b = saturating_cast<std::uint64_t>(std::floor((value - min) / bin_width));
    return static_cast<std::size_t>(std::min<std::uint64_t>(b, kHistogramBins - 1));
}

// The smallest and largest counts include empty bins, so a min_bin_count of 0 is common.
void set_bin_extremes(TileStatistics& s) {
    const auto [lo, hi] = std::minmax_element(s.histogram.begin(), s.histogram.end());
    s.min_bin_count = *lo;
    s.max_bin_count = *hi;
}

// One tile side in map units: 256 at level 0, 128 at level -1, 1024 at level 2.
double tile_span(std::int32_t level) { return std::ldexp(256.0, level); }

// The comparisons are strict, so a tile that only touches the extent's edge does not count, and no
// tile overlaps a zero-size extent lying on a tile border.
bool overlaps(const TileCoord& t, const Extent& e) {
    const double s = tile_span(t.level);
    const double x0 = t.x * s, x1 = (static_cast<double>(t.x) + 1.0) * s;
    const double y0 = t.y * s, y1 = (static_cast<double>(t.y) + 1.0) * s;
    return x1 > e.min_x && e.max_x > x0 && y1 > e.min_y && e.max_y > y0;
}

// Tiles of one level that overlap the extent, rows first; none when more than
// `max_per_axis` would be needed along an axis.
std::optional<std::vector<TileCoord>> cover(const Extent& e, std::int32_t level, std::int64_t max_per_axis) {
    const double s = tile_span(level);
    // x1 is ceil minus one, so a bound exactly on a tile edge adds no tile. At level 0, x from 100
    // to 256 gives x0 0 and x1 0, and up to 300 gives x1 1. A zero-width extent on an edge yields
    // an empty list, not none.
    const std::int64_t x0 = saturating_cast<std::int32_t>(std::floor(e.min_x / s));
    const std::int64_t x1 = std::int64_t{saturating_cast<std::int32_t>(std::ceil(e.max_x / s))} - 1;
    const std::int64_t y0 = saturating_cast<std::int32_t>(std::floor(e.min_y / s));
    const std::int64_t y1 = std::int64_t{saturating_cast<std::int32_t>(std::ceil(e.max_y / s))} - 1;
    if (x1 - x0 + 1 > max_per_axis || y1 - y0 + 1 > max_per_axis) return std::nullopt;
    std::vector<TileCoord> tiles;
    for (std::int64_t y = y0; y <= y1; ++y)
        for (std::int64_t x = x0; x <= x1; ++x)
            tiles.push_back(TileCoord{level, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    return tiles;
}

// One origin tile is used when the extent fits in the positive quadrant, otherwise a cover of at
// most 2 by 2 tiles. The result is empty when neither is found up to the coarsest level tried.
std::vector<TileCoord> start_tiles(const Extent& e, std::int32_t finest) {
    // The smallest tile at the origin that holds the whole extent.
    for (std::int32_t level = 0; level <= 30; ++level) {
        const double s = tile_span(level);
        // Extent 0..300 by 0..100 fails at level 0 (span 256) and fits at level 1, giving tile
        // (1,0,0). A level finer than allowed is raised to finest, which is coarser and still
        // holds the extent because origin tiles nest.
        if (0.0 <= e.min_x && e.max_x <= s && 0.0 <= e.min_y && e.max_y <= s)
            return {TileCoord{std::max(level, finest), 0, 0}};
    }
    // Extents reaching below 0 (or very far out): start from the first level at
    // which at most 2 x 2 tiles cover them, so nothing of the extent is left out.
    for (std::int32_t level = std::max(0, finest); level <= std::max(kCoarsestStartLevel, finest); ++level) {
        // The first level at which the cover fits in 2 tiles per axis wins, so the start is the
        // finest such level at or above finest.
        if (auto tiles = cover(e, level, 2)) return std::move(*tiles);
    }
    return {};
}

} // namespace

// The first pass finds count, extremes and 64-bit sums; the second bins the values once the width
// is known. NaN and infinities fail the fabs test and are skipped in both passes.
std::optional<TileStatistics> compute_tile_statistics(std::span<const float> values) {
    TileStatistics s;
    for (const float v : values) {
        if (!(std::fabs(v) < std::numeric_limits<float>::infinity())) continue;
        const double d = v;
        if (s.count == 0) {
            s.min = s.max = v;
        } else {
            s.min = std::min(s.min, v);
            s.max = std::max(s.max, v);
        }
        ++s.count;
        s.sum += d;
        s.sum_of_squares += d * d;
    }
    // Returning none keeps an all-NaN tile distinct from a real record; callers cache that none.
    if (s.count == 0) return std::nullopt;
    s.bin_width = (s.max - s.min) * kBinFraction;
    // Equal values give a zero span, and the fixed width then puts every value in bin 0.
    if (!(s.bin_width != 0.0f)) s.bin_width = kTileMinBinWidth;
    for (const float v : values) {
        if (!(std::fabs(v) < std::numeric_limits<float>::infinity())) continue;
        ++s.histogram[bin_of(v, s.min, s.bin_width)];
    }
    set_bin_extremes(s);
    return s;
}

// Counts and sums add up exactly and the extremes come from the tiles' own; only the histogram is
// approximated.
std::optional<TileStatistics> merge_tile_statistics(std::span<const TileStatistics> tiles) {
    if (tiles.empty()) return std::nullopt;
    TileStatistics m;
    m.min = tiles.front().min;
    m.max = tiles.front().max;
    for (const TileStatistics& t : tiles) {
        m.count += t.count;
        m.sum += t.sum;
        m.sum_of_squares += t.sum_of_squares;
        m.min = std::min(m.min, t.min);
        m.max = std::max(m.max, t.max);
    }
    m.bin_width = (m.max - m.min) * kBinFraction;
    if (m.bin_width == 0.0f) m.bin_width = kMergedMinBinWidth;
    for (const TileStatistics& t : tiles) {
        // Each tile bin covers [lo, hi] in value space, and its count is split evenly over the
        // merged bins a..b with integer division. For example, 10 values over 3 bins add 3 to each
        // and lose 1, so the merged bins can sum to less than count.
        for (std::size_t c = 1; c <= kHistogramBins; ++c) {
            const float lo = static_cast<float>(c - 1) * t.bin_width + t.min;
            const float hi = static_cast<float>(c) * t.bin_width + t.min;
            const std::uint64_t n = t.histogram[c - 1];
            const std::size_t a = bin_of(lo, m.min, m.bin_width);
            // b is never taken below a, so the divisor is never zero and each tile bin reaches at
            // least one merged bin.
            const std::size_t b = std::max(a, bin_of(hi, m.min, m.bin_width));
            const std::uint64_t share = n / (b - a + 1);
            for (std::size_t i = a; i <= b; ++i) m.histogram[i] += share;
        }
    }
    set_bin_extremes(m);
    return m;
}

// NaN bounds give no tiles. The start tiles are narrowed to the children overlapping the extent,
// then split into all their children while fewer than four remain; no step goes below finest.
std::vector<TileCoord> statistics_tiles_for_extent(const Extent& e, std::int32_t finest) {
    if (std::isnan(e.min_x) || std::isnan(e.min_y) || std::isnan(e.max_x) || std::isnan(e.max_y)) return {};
    std::vector<TileCoord> tiles = start_tiles(e, finest);
    // Narrow while the extent overlaps only some children of the tiles.
    while (!tiles.empty() && tiles.front().level > finest) {
        std::vector<TileCoord> next;
        for (const TileCoord& t : tiles)
            for (const TileCoord& c : t.children())
                if (overlaps(c, e)) next.push_back(c);
        // When the overlapping children number four per tile, narrowing gains nothing, and the
        // coarser set is kept.
        if (next.size() == 4 * tiles.size()) break;
        tiles = std::move(next);
        // This stops after the step that passes 16 tiles, so the result may hold more than 16.
        if (tiles.size() > kNarrowLimit) break;
    }
    // Widen to at least four tiles, but never below what the source computes.
    while (!tiles.empty() && tiles.size() < 4 && tiles.front().level > finest) {
        // Widening takes every child, overlapping or not.
        std::vector<TileCoord> next;
        for (const TileCoord& t : tiles)
            for (const TileCoord& c : t.children()) next.push_back(c);
        tiles = std::move(next);
    }
    return tiles;
}

// The content hash is multiplied before the xor, so equal slot and content hashes do not simply
// cancel.
std::size_t MapStatistics::SourceKeyHash::operator()(const SourceKey& k) const noexcept {
    return std::hash<SlotId>{}(k.slot) ^ (std::hash<std::uint64_t>{}(k.source_hash) * 0x9E3779B97F4A7C15ull);
}

MapStatistics::MapStatistics(std::size_t tile_capacity, std::size_t source_capacity)
    : tile_stats_(tile_capacity), source_stats_(source_capacity), scratch_tile_(new float[kTileSamples]) {
    // The scratch buffer starts as all NaN.
    std::fill_n(scratch_tile_.get(), kTileSamples, std::bit_cast<float>(TileData::kNanBits));
}

const std::optional<TileStatistics>* MapStatistics::get_stats_for_tile(const TileKey& key, TileValueProvider& tiles) {
    // A cached entry, even a none, is returned without reading the tile again.
    if (!tile_stats_.contains(key)) {
        const std::span<float> scratch{scratch_tile_.get(), kTileSamples};
        switch (tiles.read_tile_values(key, scratch)) {
        case TileValues::Copied:
            break;
        case TileValues::NoData:
            // An empty tile becomes an all-NaN buffer, whose statistics come out none and are
            // cached as such.
            std::fill(scratch.begin(), scratch.end(), std::bit_cast<float>(TileData::kNanBits));
            break;
        // Nothing is cached here, so the next call asks the provider again.
        case TileValues::Pending:
            return nullptr;
        }
        put_tile_stats(key, compute_tile_statistics(scratch));
    }
    return tile_stats_.get(key);
}

// Removes one copy each of the tile's min and max. The multisets hold one entry per non-empty
// cached tile, so equal extremes of other tiles survive. An output whose last tile goes is dropped
// from the index.
void MapStatistics::forget_extremes(const TileKey& key, const std::optional<TileStatistics>& stats) {
    if (!stats) return;
    auto it = extremes_.find(SourceKey{key.slot, key.source_hash});
    if (it == extremes_.end()) return;
    it->second.mins.erase(it->second.mins.find(stats->min));
    it->second.maxs.erase(it->second.maxs.find(stats->max));
    if (it->second.mins.empty()) extremes_.erase(it);
}

void MapStatistics::put_tile_stats(const TileKey& key, std::optional<TileStatistics> stats) {
    // A replaced entry's extremes leave first. Otherwise, in a full cache, the least recent
    // entry's extremes are taken out; this keeps the index in step as long as the insert below
    // evicts that same entry.
    if (const auto* old = tile_stats_.peek(key)) {
        forget_extremes(key, *old);
    } else if (tile_stats_.size() == tile_stats_.capacity()) {
        if (const auto* evicted = tile_stats_.least_recent()) forget_extremes(evicted->first, evicted->second);
    }
    // A none adds nothing to the index; only tiles with finite values contribute extremes.
    if (stats) {
        Extremes& e = extremes_[SourceKey{key.slot, key.source_hash}];
        e.mins.insert(stats->min);
        e.maxs.insert(stats->max);
    }
    tile_stats_.insert(key, std::move(stats));
}

const TileStatistics* MapStatistics::get_stats_for_source(const SlotId& slot, Guarded<Graph>& graph,
                                                          TileValueProvider& tiles) {
    std::uint64_t hash = 0;
    std::optional<Extent> extent;
    std::optional<LevelRange> levels;
    {
        auto g = graph.lock();
        hash = g->get_recursive_source_hash(slot.source_id);
        extent = g->get_recursive_extent_for_source(slot.source_id);
        levels = g->get_recursive_level_range_for_source(slot.source_id);
    }
    if (!extent) return nullptr;
    const SourceKey source_key{slot, hash};
    // The key holds the recursive content hash, so changed inputs miss here and recompute.
    if (const TileStatistics* cached = source_stats_.get(source_key)) return cached;
    if (slot.kind != TileDataKind::Float) return nullptr;

    const std::int32_t finest = levels ? levels->min : kDefaultFinestLevel;
    std::vector<TileStatistics> kept;
    for (const TileCoord& c : statistics_tiles_for_extent(*extent, finest)) {
        const auto* s = get_stats_for_tile(TileKey{hash, slot, c.level, c.x, c.y}, tiles);
        // One pending tile abandons the whole call. Tiles already done stay cached, so a later
        // call resumes where this one stopped.
        if (s == nullptr) return nullptr;
        if (s->has_value()) kept.push_back(**s);
    }
    // Tiles with no finite values are left out. If none had any, the result is null and nothing is
    // cached for the output.
    auto merged = merge_tile_statistics(kept);
    if (!merged) return nullptr;
    return &source_stats_.insert(source_key, std::move(*merged));
}

std::optional<ValueRange> MapStatistics::get_value_range(const SlotId& slot, Guarded<Graph>& graph) const {
    std::optional<ValueRange> declared;
    std::uint64_t hash = 0;
    {
        auto g = graph.lock();
        declared = g->get_source(slot.source_id).value_range(slot);
        hash = g->get_recursive_source_hash(slot.source_id);
    }
    std::optional<ValueRange> seen;
    if (auto it = extremes_.find(SourceKey{slot, hash}); it != extremes_.end())
        seen = ValueRange{*it->second.mins.begin(), *it->second.maxs.rbegin()};
    if (seen && declared) return ValueRange{std::min(seen->min, declared->min), std::max(seen->max, declared->max)};
    return seen ? seen : declared;
}

std::optional<ValueRange> MapStatistics::cached_tiles_range_by_walk(const SlotId& slot,
                                                                    std::uint64_t source_hash) const {
    std::optional<ValueRange> seen;
    // The walk is linear in the whole tile cache; its result can be compared with the extremes_
    // index.
    for (const auto& [key, stats] : tile_stats_) {
        if (key.source_hash != source_hash || key.slot != slot || !stats) continue;
        if (!seen) {
            seen = ValueRange{stats->min, stats->max};
        } else {
            seen->min = std::min(seen->min, stats->min);
            seen->max = std::max(seen->max, stats->max);
        }
    }
    return seen;
}

} // namespace quorlith

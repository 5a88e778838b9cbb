/*
 * Tests the statistics layer. compute_tile_statistics turns one tile's samples into counts,
 * extremes, 64-bit sums and a 256-bin histogram, and merge_tile_statistics spreads several tile
 * histograms into one. statistics_tiles_for_extent chooses a level and the tiles covering an
 * extent. The fixture puts FakeSource outputs into a Guarded<Graph> and lets MapStatistics pull
 * tiles from a FakeTiles store. MapStatistics keeps least-recently-used caches of tile and source
 * statistics; source statistics arrive only once every tile has been downloaded, and each call
 * either answers or requests the next missing tile. The value range joins a source's declared
 * range with the extremes of cached tiles that match its current content hash.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <vector>

#include "support/graph_fakes.h"
#include "gui/map/infrastructure/statistics.h"
#include "util/fatal.h"
#include "util/lru_map.h"

namespace quorlith {
namespace {

using testing::FakeSource;
using testing::FakeTiles;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds one tile of kTileSamples values, 65536 by the ramp test, from a function of the sample
// index.
std::vector<float> tile_of(std::function<float(std::size_t)> f) {
    std::vector<float> v(kTileSamples);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = f(i);
    return v;
}

// This is the population standard deviation from E[x²] - mean²; it needs the sums in double to
// keep small spreads.
double standard_deviation(const TileStatistics& s) {
    const double mean = s.sum / static_cast<double>(s.count);
    return std::sqrt(s.sum_of_squares / static_cast<double>(s.count) - mean * mean);
}

TEST(LruMap, EvictsTheLeastRecentlyUsedAndPeekKeepsTheOrder) {
    // The capacity is two entries: get refreshes an entry, peek does not, and inserting into a
    // full map evicts the least recent.
    LruMap<int, int> m(2);
    m.insert(1, 10);
    m.insert(2, 20);
    ASSERT_NE(m.get(1), nullptr); // 1 is now the most recent
    EXPECT_EQ(*m.peek(2), 20);     // a peek does not save 2
    EXPECT_TRUE(m.contains(2));
    m.insert(3, 30);
    EXPECT_FALSE(m.contains(2));
    EXPECT_EQ(m.size(), 2u);
    std::vector<int> order;
    for (const auto& [k, v] : m) order.push_back(k);
    // Iteration runs from the most recent entry to the least recent.
    EXPECT_EQ(order, (std::vector<int>{3, 1}));
    m.insert(1, 11); // replacing keeps one entry and refreshes it
    EXPECT_EQ(*m.peek(1), 11);
    EXPECT_EQ(m.begin()->first, 1);
    // A capacity of zero is rejected with FatalError.
    EXPECT_THROW((LruMap<int, int>(0)), FatalError);
}

TEST(TileStatistics, CountsOnlyFiniteValuesIntoTheHistogram) {
    // Tiles with no finite value give no statistics at all.
    EXPECT_FALSE(compute_tile_statistics(tile_of([](std::size_t i) { return i % 2 ? kNan : kInf; })));
    EXPECT_FALSE(compute_tile_statistics(tile_of([](std::size_t) { return -kInf; })));

    const auto flat = compute_tile_statistics(tile_of([](std::size_t i) { return i % 3 ? 7.5f : kNan; }));
    ASSERT_TRUE(flat);
    // When the minimum equals the maximum, the bin width falls back to 1e-5 and every value lands
    // in bin 0.
    EXPECT_EQ(flat->bin_width, 0.00001f);
    EXPECT_EQ(flat->histogram[0], flat->count);
    // Of indices 0 to 65535, 21846 are multiples of 3 and hold NaN, which leaves 43690.
    EXPECT_EQ(flat->count, 43690u);
    EXPECT_EQ(flat->min_bin_count, 0u);
    EXPECT_EQ(flat->max_bin_count, flat->count);

    // A ramp 0..65535 with one infinity: 256 values per bin, the largest in bin 255.
    const auto ramp = compute_tile_statistics(tile_of([](std::size_t i) { return i == 5 ? kInf : float(i); }));
    ASSERT_TRUE(ramp);
    EXPECT_EQ(ramp->count, kTileSamples - 1);
    EXPECT_EQ(ramp->min, 0.0f);
    EXPECT_EQ(ramp->max, 65535.0f);
    // The bin width is (max - min) / 256, and 0.00390625 is 1/256.
    EXPECT_EQ(ramp->bin_width, 65535.0f * 0.00390625f);
    // A value goes to the bin floor(v / width), clamped to 255, so 65535 lands in the last bin.
    EXPECT_EQ(ramp->histogram[255], 256u);
    EXPECT_EQ(ramp->histogram[0], 255u); // value 5 was the infinity
    EXPECT_EQ(std::accumulate(ramp->histogram.begin(), ramp->histogram.end(), std::uint64_t{0}), ramp->count);
    // The sum of 0 to 65535 is 65535 * 65536 / 2, less the 5 replaced by infinity.
    EXPECT_DOUBLE_EQ(ramp->sum, 65535.0 * 65536.0 / 2.0 - 5.0);
}

// Elevations near 1,000 m varying by centimetres: 32-bit sums leave no digit of
// the spread; 64-bit sums keep it, for tiles and for merged outputs.
TEST(TileStatistics, StandardDeviationOfElevationsSurvivesTheSums) {
    const auto tile = compute_tile_statistics(tile_of([](std::size_t i) { return i % 2 ? 1000.25f : 999.75f; }));
    ASSERT_TRUE(tile);
    EXPECT_NEAR(standard_deviation(*tile), 0.25, 1e-6);
    // Sixteen copies of the same tile must merge without losing the spread of 0.25 either.
    std::vector<TileStatistics> many(16, *tile);
    const auto merged = merge_tile_statistics(many);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->count, 16 * kTileSamples);
    EXPECT_NEAR(merged->sum / double(merged->count), 1000.0, 1e-9);
    EXPECT_NEAR(standard_deviation(*merged), 0.25, 1e-6);
}

TEST(MergeTileStatistics, SpreadsTileBinsOverMergedBinsAndDropsRemainders) {
    // Merging nothing gives no statistics.
    EXPECT_FALSE(merge_tile_statistics({}));

    TileStatistics a;
    a.count = 3;
    a.min = 0.0f;
    a.max = 256.0f;
    a.bin_width = 1.0f;
    a.histogram[0] = 3;
    TileStatistics b = a;
    b.count = 5;
    b.min = 0.5f;
    b.max = 256.5f;
    b.histogram[0] = 5;
    const TileStatistics both[] = {a, b};
    const auto m = merge_tile_statistics(both);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->count, 8u);
    EXPECT_EQ(m->min, 0.0f);
    EXPECT_EQ(m->max, 256.5f);
    // The merged range is [0, 256.5], so each merged bin is 256.5 / 256, about 1.002 wide.
    EXPECT_EQ(m->bin_width, 256.5f * 0.00390625f);
    // b's first bin [0.5, 1.5) straddles merged bins 0 and 1: 5 / 2 each, one lost.
    EXPECT_EQ(m->histogram[0], 3u + 2u);
    EXPECT_EQ(m->histogram[1], 2u);
    // Bin 0 has 5 entries, while most merged bins are empty, so the minimum bin count is 0.
    EXPECT_EQ(m->max_bin_count, 5u);
    EXPECT_EQ(m->min_bin_count, 0u);

    // Equal minimum and maximum: merged bins are 1e-9 wide, tile bins 1e-5.
    const auto flat = compute_tile_statistics(tile_of([](std::size_t) { return 4.0f; }));
    const TileStatistics flats[] = {*flat, *flat};
    const auto mf = merge_tile_statistics(flats);
    EXPECT_EQ(mf->bin_width, 0.000000001f);
    // Each tile's 1e-5 wide bin spans all merged bins and is spread evenly over them.
    EXPECT_EQ(mf->min_bin_count, 2 * kTileSamples / 256);
    EXPECT_EQ(mf->max_bin_count, 2 * kTileSamples / 256);
}

// Every tile of the level that overlaps the extent is in the list.
void expect_covers(const std::vector<TileCoord>& tiles, const Extent& e) {
    ASSERT_FALSE(tiles.empty());
    const std::int32_t level = tiles.front().level;
    std::set<TileCoord> have(tiles.begin(), tiles.end());
    for (const TileCoord& t : tiles) EXPECT_EQ(t.level, level);
    // Tiles at a level have a side of 256 * 2^level. The loops visit each index from floor(min /
    // s) while the tile's lower edge lies below the maximum.
    const double s = std::ldexp(256.0, level);
    for (auto y = std::int64_t(std::floor(e.min_y / s)); double(y) * s < e.max_y; ++y)
        for (auto x = std::int64_t(std::floor(e.min_x / s)); double(x) * s < e.max_x; ++x)
            EXPECT_TRUE(have.contains(TileCoord{level, std::int32_t(x), std::int32_t(y)}))
                << "missing " << x << "," << y << " at level " << level;
}

TEST(StatisticsTiles, CoverTheWholeExtentAtAnyPosition) {
    struct Case {
        Extent extent;
        std::int32_t finest;
        std::int32_t expected_level;
        std::size_t expected_count;
    };
    // In the third case the level is -3 with 32-unit tiles: x runs over indices 9 to 21 (13 tiles)
    // and y over 0 to 2 (3 tiles), 39 in all.
    const Case cases[] = {
        // Inside [0, 256]^2: starts at tile (0, 0, 0), which all four children overlap.
        {{0, 0, 256, 256}, -31, -1, 4},
        {{10, 10, 20, 20}, -31, -4, 4},
        {{300, 10, 700, 90}, -31, -3, 39},
        // Reaching below 0: the start tile at the origin would leave these out.
        {{-100, -100, 100, 100}, -31, -1, 4},
        {{-1000, -600, -200, 200}, -31, -1, 49},
        {{-5000.5, -3000, -4000, -2500}, -31, -1, 45},
        {{-1e9, 5, 2e9, 10}, -31, 19, 23},
        // Small grids stop at the finest level their source computes.
        {{0, 0, 100, 100}, 0, 0, 1},
        {{-50, -50, 50, 50}, 0, 0, 4},
        {{0, 0, 4000, 4000}, 3, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.extent.min_x << "," << c.extent.min_y << " - " << c.extent.max_x
                                          << "," << c.extent.max_y << " finest " << c.finest);
        const auto tiles = statistics_tiles_for_extent(c.extent, c.finest);
        expect_covers(tiles, c.extent);
        EXPECT_EQ(tiles.front().level, c.expected_level);
        EXPECT_EQ(tiles.size(), c.expected_count);
        // No extent needs more than 64 tiles.
        EXPECT_LE(tiles.size(), 64u);
    }
}

TEST(StatisticsTiles, OriginExtentKeepsTheChildOrder) {
    // The children come in x-first order: (0, 0), (1, 0), (0, 1), (1, 1).
    EXPECT_EQ(statistics_tiles_for_extent({0, 0, 256, 256}, -31),
              (std::vector<TileCoord>{{-1, 0, 0}, {-1, 1, 0}, {-1, 0, 1}, {-1, 1, 1}}));
}

TEST(StatisticsTiles, UnsampleableExtentsGiveNoTiles) {
    // A NaN corner, a zero width and an extent of ±1e300 all give no tiles.
    const Extent cases[] = {{kNan, 0, 10, 10}, {256, 0, 256, 10}, {-1e300, -1e300, 1e300, 1e300}};
    for (const Extent& e : cases) EXPECT_TRUE(statistics_tiles_for_extent(e, -31).empty()) << e.min_x;
}

class MapStatisticsTest : public ::testing::Test {
protected:
    // Adds a configured FakeSource to the graph. output selects the output slot, and the tests use
    // 1 for a colour output that has no statistics.
    SlotId add(std::optional<Extent> extent, std::optional<LevelRange> levels = {},
               std::optional<ValueRange> values = ValueRange{}, std::uint64_t hash = 1, std::size_t output = 0) {
        FakeSource::Setup setup;
        setup.extent = extent;
        setup.levels = levels;
        setup.values = values;
        setup.hash = hash;
        return testing::add_fake(graph, setup, output);
    }
    // The recursive source hash is the content hash that TileKeys carry.
    std::uint64_t hash_of(const SlotId& slot) { return graph.lock()->get_recursive_source_hash(slot.source_id); }
    // One call per frame, as view navigation makes them, until the statistics arrive.
    const TileStatistics* poll(const SlotId& slot, FakeTiles& tiles) {
        // Each iteration stands for one frame; the loop gives up with nullptr after 200 frames.
        for (int frame = 0; frame < 200; ++frame)
            if (const TileStatistics* s = stats.get_stats_for_source(slot, graph, tiles)) return s;
        return nullptr;
    }
    Guarded<Graph> graph;
    MapStatistics stats;
};

TEST_F(MapStatisticsTest, TileStatisticsArriveAfterTheDownloadAndStayCached) {
    const SlotId slot = add(Extent{0, 0, 256, 256});
    FakeTiles tiles([](double x, double) { return x < 128 ? float(x) : kNan; });
    const TileKey key{1, slot, 0, 0, 0};
    // The first call requests the tile and returns nothing, and caches nothing.
    EXPECT_EQ(stats.get_stats_for_tile(key, tiles), nullptr);
    EXPECT_EQ(stats.tile_stats().size(), 0u);
    const auto* s = stats.get_stats_for_tile(key, tiles);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->has_value());
    // Columns x < 128 hold data over all 256 rows; the largest sample centre is 127.5.
    EXPECT_EQ((*s)->count, 128u * 256u);
    EXPECT_EQ((*s)->max, 127.5f);
    EXPECT_EQ(stats.get_stats_for_tile(key, tiles), s);
    EXPECT_EQ(tiles.asked.size(), 2u); // the cache answered the third call

    // A tile known to hold no data has empty statistics, cached like any other.
    const TileKey empty{1, slot, 0, 5, 5};
    // Tile (5, 5) begins at x = 1280, where the function gives only NaN.
    tiles.mark_downloaded(empty);
    const auto* e = stats.get_stats_for_tile(empty, tiles);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->has_value());
    EXPECT_EQ(stats.tile_stats().size(), 2u);
}

// Grids smaller than a few tiles at the source's finest level used to be sampled
// below that level, where tiles are never computed.
TEST_F(MapStatisticsTest, SmallGridGetsStatisticsFromItsFinestLevel) {
    const SlotId slot = add(Extent{0, 0, 100, 100}, LevelRange{0, 0});
    // The second FakeTiles argument makes level 0 the finest the tiles provide, and the source's
    // LevelRange is {0, 0} as well.
    FakeTiles tiles([](double x, double y) { return x < 100 && y < 100 ? 2.0f : kNan; }, 0);
    const TileStatistics* s = poll(slot, tiles);
    ASSERT_NE(s, nullptr);
    // At level 0 there is one sample per map unit, so the 100 by 100 grid gives 10000.
    EXPECT_EQ(s->count, 100u * 100u);
    for (const TileKey& k : tiles.asked) EXPECT_GE(k.level, 0);
}

TEST_F(MapStatisticsTest, GridAtNegativeCoordinatesIsSampledWhole) {
    const Extent e{-1000, -600, -200, 200};
    const SlotId slot = add(e, LevelRange{-2, 3});
    FakeTiles tiles([&](double x, double y) {
        return x >= e.min_x && x < e.max_x && y >= e.min_y && y < e.max_y ? float(x) : kNan;
    });
    const TileStatistics* s = poll(slot, tiles);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 1600u * 1600u); // level -1: two samples per map unit
    // Samples are half a unit apart and centred, so the first one is at -1000 + 0.25.
    EXPECT_EQ(s->min, -999.75f);
    EXPECT_EQ(s->max, -200.25f);
    EXPECT_NEAR(s->sum / double(s->count), -600.0, 1e-9);
}

TEST_F(MapStatisticsTest, OneMissingTileLeavesNothingCachedAndStopsTheWalk) {
    const SlotId slot = add(Extent{0, 0, 256, 256});
    FakeTiles tiles([](double, double) { return 1.0f; });
    // The first two of the four tiles are in RAM already.
    const std::uint64_t h = hash_of(slot);
    tiles.mark_downloaded(TileKey{h, slot, -1, 0, 0});
    tiles.mark_downloaded(TileKey{h, slot, -1, 1, 0});
    // The third tile is not in RAM, so the walk stops there and returns nothing. Only the two
    // finished tiles are cached.
    EXPECT_EQ(stats.get_stats_for_source(slot, graph, tiles), nullptr);
    ASSERT_EQ(tiles.asked.size(), 3u); // the fourth is not asked
    EXPECT_EQ(tiles.asked[2], (TileKey{h, slot, -1, 0, 1}));
    EXPECT_EQ(stats.tile_stats().size(), 2u);
    EXPECT_EQ(stats.source_stats().size(), 0u);

    const TileStatistics* s = stats.get_stats_for_source(slot, graph, tiles);
    EXPECT_EQ(s, nullptr); // tile 4 asked for its download now
    s = stats.get_stats_for_source(slot, graph, tiles);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 4 * kTileSamples);
    const std::size_t asked = tiles.asked.size();
    // A later call is answered from the source cache without asking for any tile.
    EXPECT_EQ(stats.get_stats_for_source(slot, graph, tiles), s);
    EXPECT_EQ(tiles.asked.size(), asked);
}

TEST_F(MapStatisticsTest, OutputsWithoutStatistics) {
    FakeTiles tiles([](double, double) { return 1.0f; });
    const SlotId rgba = add(Extent{0, 0, 10, 10}, {}, ValueRange{}, 1, 1);
    const SlotId no_extent = add({});
    const SlotId all_nan = add(Extent{0, 0, 10, 10});
    FakeTiles nan_tiles([](double, double) { return kNan; });
    nan_tiles.always_in_ram = true;
    // Over several frames each case stays without statistics and asks for no tile: the colour
    // output, the source with no extent, and the all-NaN data.
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(stats.get_stats_for_source(rgba, graph, tiles), nullptr);
        EXPECT_EQ(stats.get_stats_for_source(no_extent, graph, tiles), nullptr);
        EXPECT_EQ(stats.get_stats_for_source(all_nan, graph, nan_tiles), nullptr);
    }
    EXPECT_TRUE(tiles.asked.empty());
    EXPECT_EQ(stats.source_stats().size(), 0u);
}

TEST_F(MapStatisticsTest, ValueRangeWidensTheDeclaredRangeByCachedTilesOfTheCurrentContent) {
    const SlotId slot = add(Extent{0, 0, 256, 256}, {}, ValueRange{0.0f, 90.0f}, 7);
    const SlotId undeclared = add({}, {}, std::nullopt, 8);
    const std::uint64_t hash = hash_of(slot);
    const std::uint64_t undeclared_hash = hash_of(undeclared);

    // Marks one tile at level 0 as downloaded whose samples are lo in the left half and hi in the
    // right half, then caches its statistics.
    auto put = [&](const SlotId& s, std::uint64_t h, std::int32_t x, float lo, float hi) {
        FakeTiles t([&](double px, double) { return std::fmod(px, 256.0) < 128 ? lo : hi; });
        const TileKey key{h, s, 0, x, 0};
        t.mark_downloaded(key);
        ASSERT_NE(stats.get_stats_for_tile(key, t), nullptr);
    };
    EXPECT_EQ(stats.get_value_range(undeclared, graph), std::nullopt);
    put(slot, hash, 0, 3.0f, 40.0f);
    // The tile's range 3 to 40 lies inside the declared 0 to 90, so the range is unchanged.
    EXPECT_EQ(stats.get_value_range(slot, graph), (ValueRange{0.0f, 90.0f}));
    put(slot, hash + 1, 1, -50.0f, 500.0f); // older content: ignored
    put(slot, hash, 2, kNan, kNan);          // empty statistics: ignored
    EXPECT_EQ(stats.get_value_range(slot, graph), (ValueRange{0.0f, 90.0f}));
    put(slot, hash, 3, -2.0f, 4.0f);
    // -2 widens the minimum, while 4 stays below the declared maximum.
    EXPECT_EQ(stats.get_value_range(slot, graph), (ValueRange{-2.0f, 90.0f}));
    put(undeclared, undeclared_hash, 0, 5.0f, 6.0f);
    // Without a declared range only the cached tiles count.
    EXPECT_EQ(stats.get_value_range(undeclared, graph), (ValueRange{5.0f, 6.0f}));

    // The walk leaves the recency order alone.
    std::vector<TileKey> before;
    // tile_stats iterates in recency order, so equal sequences before and after show that
    // get_value_range refreshes no entry.
    for (const auto& [k, v] : stats.tile_stats()) before.push_back(k);
    (void)stats.get_value_range(slot, graph);
    std::vector<TileKey> after;
    for (const auto& [k, v] : stats.tile_stats()) after.push_back(k);
    EXPECT_EQ(before, after);
}

// The value range keeps an index of tile extremes instead of walking the whole
// cache; it must agree with the walk through inserts and evictions.
TEST_F(MapStatisticsTest, ValueRangeIndexAgreesWithAWalkOverTheCache) {
    // This holds up to 40 tile statistics and 4 source statistics, far below the 2 * 2 * 90
    // possible keys, so evictions are frequent.
    MapStatistics small(40, 4);
    const SlotId slots[] = {add(Extent{0, 0, 1, 1}, {}, std::nullopt, 3), add(Extent{0, 0, 1, 1}, {}, std::nullopt, 4)};
    const std::uint64_t hashes[] = {hash_of(slots[0]), hash_of(slots[1])};
    FakeTiles tiles([](double x, double y) {
        const double tile = std::floor(x / 256.0);
        if (std::fmod(tile, 7.0) == 3.0) return kNan; // some tiles hold no data
        return float(std::sin(tile * 1.7) * 100.0 + std::fmod(x + y, 256.0) * (1.0 + std::fmod(tile, 5.0)));
    });
    tiles.always_in_ram = true;
    std::uint64_t state = 12345;
    // A fixed-seed 64-bit linear congruential generator makes the sequence repeatable, and the
    // high bits modulo n pick the value.
    auto next = [&](std::uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    };
    for (int step = 0; step < 300; ++step) {
        const std::size_t s = next(2);
        // Adding 1 picks older content, which must not count towards the range.
        const std::uint64_t h = hashes[s] + next(2); // current or older content
        const TileKey key{h, slots[s], 0, std::int32_t(next(90)), 0};
        ASSERT_NE(small.get_stats_for_tile(key, tiles), nullptr);
        for (std::size_t i = 0; i < 2; ++i)
            ASSERT_EQ(small.get_value_range(slots[i], graph), small.cached_tiles_range_by_walk(slots[i], hashes[i]))
                << "step " << step;
    }
    // After 300 inserts the tile cache is full at its capacity of 40.
    EXPECT_EQ(small.tile_stats().size(), 40u);
}

TEST_F(MapStatisticsTest, CachesEvictTheirLeastRecentEntries) {
    // This holds two tile statistics and one source statistic.
    MapStatistics small(2, 1);
    const SlotId a = add(Extent{0, 0, 256, 256}, {}, ValueRange{}, 1);
    const SlotId b = add(Extent{0, 0, 256, 256}, {}, ValueRange{}, 2);
    FakeTiles tiles([](double, double) { return 1.0f; });
    tiles.always_in_ram = true;
    // Each source covers four tiles at level -1, so a's tiles are already evicted while b's are
    // still being computed.
    ASSERT_NE(small.get_stats_for_source(a, graph, tiles), nullptr);
    ASSERT_NE(small.get_stats_for_source(b, graph, tiles), nullptr);
    EXPECT_EQ(small.tile_stats().size(), 2u);
    ASSERT_EQ(small.source_stats().size(), 1u);
    EXPECT_EQ(small.source_stats().begin()->first.slot, b);
    // a's merged statistics and its tiles were evicted: computed again from the tiles.
    const std::size_t asked = tiles.asked.size();
    ASSERT_NE(small.get_stats_for_source(a, graph, tiles), nullptr);
    // All four of a's tiles must be asked for again.
    EXPECT_EQ(tiles.asked.size(), asked + 4);
}

} // namespace
} // namespace quorlith

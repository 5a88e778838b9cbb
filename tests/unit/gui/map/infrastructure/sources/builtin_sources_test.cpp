/*
 * Tests the built-in map tile sources. Each source is first asked to describe itself: name,
 * extent, level range, hash and slots. It is then made to compute one tile through a single CPU
 * step, and the result is compared bit for bit with the matching free compute function. The
 * statistics tile is checked against a reference drawn with the same pixel font and then flipped
 * row for row. The statistics node's wiring is checked too: only its "Floats" input is accepted,
 * and assigning it changes the hash. A fake store behind a Guarded wrapper shows how the
 * statistics query treats missing, empty and filled entries, and a poisoned lock.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/map/infrastructure/sources/pixel_font.h"
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"
#include "gui/map/infrastructure/sources/random_source.h"
#include "gui/map/infrastructure/sources/stats_display_source.h"
#include "gui/map/infrastructure/sources/tilename_source.h"
#include "support/fatal_text.h"

namespace quorlith {
namespace {

using testing::fatal_text;

// Requests a Float tile at the given level, x and y through a placeholder slot of source 0, and
// expects exactly one step. If that step is a CPU step, it is run with a new cancel flag; any
// other step kind throws, so the test fails instead of reading the wrong variant.
CpuResult run_only_step(const TileSource& node, TileCoord tile) {
    ComputeSteps steps;
    node.compute(TileRequest{SlotId{SourceId{0}, "Float", TileDataKind::Float}, tile.level, tile.x, tile.y}, steps);
    EXPECT_EQ(steps.size(), 1u);
    auto* cpu = std::get_if<CpuStep>(&steps.at(0));
    if (!cpu) throw std::runtime_error("not a CPU step");
    return cpu->take_function()(make_cancel_flag());
}

TEST(BuiltinSources, DescribeThemselves) {
    const Extent extent{0, 0, 256, 256};
    struct Case {
        std::shared_ptr<TileSource> node;
        std::string_view name;
        std::optional<Extent> extent;
        std::optional<LevelRange> levels;
        std::uint64_t hash;
    };
    // The expected hashes are fixed small numbers per source type, unlike the statistics node
    // below, whose hash follows its wiring.
    const Case cases[] = {
        {std::make_shared<QuorlithLogoSource>(extent), "QuorlithLogoSource", extent, LevelRange{-1, 1}, 1},
        {std::make_shared<TilenamesSource>(), "TilenamesSource", std::nullopt, std::nullopt, 3},
        {std::make_shared<RandomSource>(Extent{-5, -5, 5, 5}), "RandomSource", Extent{-5, -5, 5, 5}, LevelRange{0, 1}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is set before the slot checks, so output_slot(0) must carry source 12 rather than
        // the default.
        c.node->set_source_id(SourceId{12});
        EXPECT_EQ(c.node->name(), c.name);
        EXPECT_EQ(c.node->extent(), c.extent);
        EXPECT_EQ(c.node->level_range(), c.levels);
        EXPECT_EQ(c.node->source_hash(), c.hash);
        EXPECT_TRUE(c.node->inputs().empty());
        EXPECT_EQ(c.node->output_slot(0), (SlotId{SourceId{12}, "Float", TileDataKind::Float}));
        EXPECT_EQ(c.node->output_slot(1), std::nullopt);
        EXPECT_EQ(c.node->input_slot(0), std::nullopt);
        // Each of the three sources reports a value range of 0 to 1 for its one output.
        EXPECT_EQ(c.node->value_range(*c.node->output_slot(0)), (ValueRange{0.0f, 1.0f}));
        EXPECT_TRUE(c.node->parameter_names().empty());
    }
}

TEST(BuiltinSources, LogoStepsGiveThePictureOrNothingOutsideTheExtent) {
    const Extent extent{0, 0, 256, 256};
    QuorlithLogoSource logo(extent);
    CpuResult inside = run_only_step(logo, {0, 0, 0});
    ASSERT_TRUE(std::holds_alternative<TileData>(inside));
    EXPECT_TRUE(std::get<TileData>(inside).bitwise_equal(*compute_logo_tile(extent, {0, 0, 0})));
    // Tile x = 1 at level 0 lies right of the 256-wide extent, so the step yields EmptyTile
    // instead of TileData.
    EXPECT_TRUE(std::holds_alternative<EmptyTile>(run_only_step(logo, {0, 1, 0})));
}

TEST(BuiltinSources, TileNamesAndRandomTiles) {
    CpuResult names = run_only_step(TilenamesSource(), {3, -2, 5});
    ASSERT_TRUE(std::holds_alternative<TileData>(names));
    EXPECT_TRUE(std::get<TileData>(names).bitwise_equal(compute_tilename_tile({3, -2, 5})));

    RandomSource random(Extent{0, 0, 1, 1});
    CpuResult a = run_only_step(random, {0, 0, 0});
    CpuResult b = run_only_step(random, {0, 0, 0});
    ASSERT_TRUE(std::holds_alternative<TileData>(a));
    ASSERT_TRUE(std::holds_alternative<TileData>(b));
    // Two runs for the same tile must differ, so the values are not derived from the tile
    // coordinates alone.
    EXPECT_FALSE(std::get<TileData>(a).bitwise_equal(std::get<TileData>(b)));
    for (float v : std::get<TileData>(a).floats()) ASSERT_TRUE(v >= 0.0f && v < 1.0f) << v;
}

// Rows as drawn, before the final reversal.
TileData expected_statistics_tile(const std::vector<std::string>& lines) {
    // Row 0 is lit across as the edge line, and text lines start at row 2, 10 rows apart: four
    // lines land at rows 2, 12, 22 and 32.
    TileData t = TileData::filled(0.0f);
    auto v = t.floats();
    for (int c = 0; c < 256; ++c) v[c] = 1.0f;
    int top = 2;
    for (const std::string& line : lines) {
        pixel_font::draw_text(line, top, v);
        top += 10;
    }
    std::vector<float> flipped(v.begin(), v.end());
    // Drawn row r moves to row 255 - r, so the edge line drawn at row 0 ends at row 255.
    for (int r = 0; r < 256; ++r)
        std::copy_n(v.begin() + 256 * r, 256, flipped.begin() + 256 * (255 - r));
    return TileData::from_floats(flipped);
}

TEST(StatisticsTile, PrintsFourLinesUnderTheUpperEdge) {
    struct Case {
        const char* what;
        DisplayedStatistics stats;
        std::vector<std::string> lines;
    };
    // In the first case the mean is 2 / 4 = 0.5 and the variance is 1.5 / 4 - 0.5² = 0.125, whose
    // root prints as 0.354.
    const Case cases[] = {
        {"range 0 to 1", {4, 0.0f, 1.0f, 2.0, 1.5, 0, 3, true},
         {"Range: 0.000 .. 1.000", "Mean: 0.500, Std 0.354", "Valid: 4 samples", "Bin counts range from 0 to 3"}},
        // 4000 +- 0.5: in single precision the spread vanishes against the mean square.
        {"small spread on high ground", {65536, 3999.5f, 4000.5f, 65536.0 * 4000.0, 65536.0 * 16000000.25, 0, 32768, true},
         {"Range: 3999.500 .. 4000.500", "Mean: 4000.000, Std 0.500", "Valid: 65536 samples",
          "Bin counts range from 0 to 32768"}},
        // A constant tile whose sums round to a variance just below zero.
        {"constant tile", {3, 0.1f, 0.1f, 0.30000000000000004, 0.030000000000000002, 3, 3, true},
         {"Range: 0.100 .. 0.100", "Mean: 0.100, Std 0.000", "Valid: 3 samples", "Bin counts range from 3 to 3"}},
    };
    for (const Case& c : cases) {
        const TileData got = compute_statistics_tile(c.stats);
        EXPECT_TRUE(got.bitwise_equal(expected_statistics_tile(c.lines))) << c.what;
        // The edge line ends up along the tile's upper edge.
        EXPECT_EQ(got.at(100, 255), 1.0f);
        // Row 0 lies below every text line, so it stays dark.
        EXPECT_EQ(got.at(100, 0), 0.0f);
    }
}

TEST(StatisticsTile, EmptyStatisticsShowOnlyTheEdgeLine) {
    // Default statistics still produce the edge line, just with no text rows.
    EXPECT_TRUE(compute_statistics_tile(DisplayedStatistics{}).bitwise_equal(expected_statistics_tile({})));
}

TEST(StatsDisplaySource, SlotsIdAndHash) {
    // The lambda never finds statistics; the node only needs one to be built.
    StatsDisplaySource node([](const TileKey&) { return std::nullopt; }, {});
    EXPECT_EQ(node.name(), "Statistics");
    EXPECT_EQ(node.source_id(), SourceId{0});
    node.set_source_id(SourceId{4});
    node.set_source_id(SourceId{6}); // replaces, unlike the other nodes
    EXPECT_EQ(node.source_id(), SourceId{6});
    EXPECT_EQ(node.input_slot(0), (SlotId{SourceId{6}, "Floats", TileDataKind::Float}));
    EXPECT_EQ(node.output_slot(0), (SlotId{SourceId{6}, "Statistics", TileDataKind::Float}));
    EXPECT_EQ(node.output_slot(1), std::nullopt);
    EXPECT_EQ(node.extent(), std::nullopt);
    EXPECT_EQ(node.level_range(), std::nullopt);

    const std::uint64_t unwired = node.source_hash();
    // "DEM" is not this node's input name, so nothing is stored and the hash stays the same.
    node.set_input("DEM", SlotId{SourceId{2}, "Float", TileDataKind::Float});
    EXPECT_EQ(node.get_input("DEM"), std::nullopt);
    EXPECT_EQ(node.source_hash(), unwired);
    node.set_input("Floats", SlotId{SourceId{2}, "Float", TileDataKind::Float});
    EXPECT_EQ(node.get_input("Floats"), (SlotId{SourceId{2}, "Float", TileDataKind::Float}));
    const std::uint64_t wired = node.source_hash();
    // The same constants a separate SipHash-1-3 gives over the input assignment.
    EXPECT_EQ(unwired, 0xbd60acb658c79e45ULL);
    EXPECT_EQ(wired, 0x4eaf6c9c7c9e3cf7ULL);
    node.set_input("Floats", SlotId{SourceId{3}, "Float", TileDataKind::Float});
    // Pointing the same slot name at another source changes the hash, so the hash covers the
    // source id as well.
    EXPECT_NE(node.source_hash(), wired);

    StatsDisplaySource bare([](const TileKey&) { return std::nullopt; }, {});
    ComputeSteps steps;
    // Computing with no input assigned is a fatal error with exactly this message.
    EXPECT_EQ(fatal_text([&] { bare.compute(TileRequest{}, steps); }), "No input assigned");
}

// Shaped like the map statistics: a tile's entry is absent until its values came.
struct FakeStatisticsRecord {
    // These fields carry the values the query copies out; count, max, sum of squares and max bin
    // count are checked below.
    std::uint64_t count = 0;
    float min = 0, max = 0;
    double sum = 0, sum_of_squares = 0;
    std::uint64_t min_bin_count = 0, max_bin_count = 0;
};
struct FakeTiles {
    // Counts lookups, so the test can see that each query reads the store once.
    int reads = 0;
};
struct FakeStatistics {
    std::map<std::int32_t, std::optional<FakeStatisticsRecord>> by_x;
    // Entries are looked up by x only. A missing x yields nullptr, while a present entry may still
    // hold nullopt.
    const std::optional<FakeStatisticsRecord>* get_stats_for_tile(const TileKey& key, FakeTiles& tiles) {
        ++tiles.reads;
        auto it = by_x.find(key.x);
        return it == by_x.end() ? nullptr : &it->second;
    }
};

TEST(StatisticsQuery, AnswersNotYetEmptyOrACopy) {
    auto store = std::make_shared<Guarded<FakeStatistics>>();
    store->lock()->by_x[1] = std::nullopt;
    store->lock()->by_x[2] = FakeStatisticsRecord{5, -1.0f, 3.0f, 4.0, 20.0, 1, 2};
    auto tiles = std::make_shared<FakeTiles>();
    const TileStatisticsQuery query = make_statistics_query(store, tiles);
    const SlotId slot{SourceId{0}, "Float", TileDataKind::Float};

    // x = 0 has no entry, so the lookup gives nullptr and the query answers nullopt.
    EXPECT_EQ(query(TileKey{1, slot, 0, 0, 0}), std::nullopt);
    // x = 1 is present but holds nullopt, and the query turns that into statistics without a
    // histogram.
    const auto empty = query(TileKey{1, slot, 0, 1, 0});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_histogram);
    const auto full = query(TileKey{1, slot, 0, 2, 0});
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->has_histogram);
    EXPECT_EQ(full->count, 5u);
    EXPECT_EQ(full->max, 3.0f);
    EXPECT_EQ(full->sum_of_squares, 20.0);
    EXPECT_EQ(full->max_bin_count, 2u);
    // Three queries and three reads: one lookup per call.
    EXPECT_EQ(tiles->reads, 3);

    // A store poisoned by a fatal error elsewhere counts as "not yet".
    EXPECT_THROW(([&] {
                     auto guard = store->lock();
                     // Raising the fatal error while the guard is held leaves the store poisoned.
                     fatal("failed while holding the statistics");
                 }()),
                 FatalError);
    ASSERT_TRUE(store->is_poisoned());
    // Even x = 2, which holds data, now reads as not yet available.
    EXPECT_EQ(query(TileKey{1, slot, 0, 2, 0}), std::nullopt);
}

} // namespace
} // namespace quorlith

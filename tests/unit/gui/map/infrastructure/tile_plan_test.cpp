#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "gui/map/infrastructure/tile_plan.h"
#include "support/log_capture.h"

namespace quorlith {
namespace {

// Non-finite inputs, used to check that tiling saturates or collapses instead of looping or
// producing infinite positions.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two float slots on different sources; ScriptedSupplier keys its tables by slot name, so "A" and
// "B" are what the scripted tables refer to.
const SlotId kSlotA{SourceId{1}, "A", TileDataKind::Float};
const SlotId kSlotB{SourceId{2}, "B", TileDataKind::Float};

TEST(ViewTiling, LevelAndTileSizesFollowTheZoom) {
    struct Case {
        double zoom;
        std::int32_t level;
        double tile_size;
        double tile_points;
    };
    // Level is the floor of the zoom, tile_size is 256 * 2^level map units and tile_points is
    // tile_size * 2^-zoom; for 2.3 that is level 2, 1024 units and 1024 * 2^-2.3 ≈ 207.9 points.
    const Case cases[] = {
        {2.3, 2, 1024.0, 1024.0 * std::exp2(-2.3)},
        {3.0, 3, 2048.0, 256.0},
        {-0.5, -1, 128.0, 128.0 * std::exp2(0.5)},
        {0.0, 0, 256.0, 256.0},
    };
    for (const Case& c : cases) {
        const ViewTiling t = view_tiling(c.zoom);
        EXPECT_EQ(t.level, c.level) << c.zoom;
        EXPECT_EQ(t.tile_size, c.tile_size) << c.zoom;
        EXPECT_DOUBLE_EQ(t.tile_points, c.tile_points) << c.zoom;
        // Because the level is the floor, tile_points equals 256 * 2^(level - zoom) with the
        // exponent in (-1, 0], which keeps it in (128, 256].
        EXPECT_GT(t.tile_points, 128.0);
        EXPECT_LE(t.tile_points, 256.0);
    }
    EXPECT_NEAR(view_tiling(2.3).tile_points, 207.9, 0.05);
    // A NaN zoom falls back to level 0, and huge zooms clamp the level to the int32 range.
    EXPECT_EQ(view_tiling(kNan).level, 0);
    EXPECT_EQ(view_tiling(1e12).level, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(view_tiling(-1e12).level, std::numeric_limits<std::int32_t>::min());
}

TEST(AreaTiling, IncludesTheTileBeyondAnExactBorderAndPlacesTilesByFraction) {
    // Zoom 0: one point per map unit; the area spans exactly [0, 512] x [0, 256].
    const AreaTiling a = area_tiling(512.0f, 256.0f, 256.0, 128.0, view_tiling(0.0));
    // Width 512 and height 256 around centre (256, 128) give half-extents of 256 and 128 units at
    // one point per unit.
    EXPECT_EQ(a.visible, (Extent{0, 0, 512, 256}));
    // tile_scale is tile_points over the area size: 256 / 512 = 0.5 across and 256 / 256 = 1.0
    // down.
    EXPECT_EQ(a.tile_scale, (std::array<float, 2>{0.5f, 1.0f}));
    std::vector<std::tuple<int, int, float, float>> got;
    for (const VisibleTile& t : a.tiles)
        got.emplace_back(t.coord.x, t.coord.y, t.screen_position[0], t.screen_position[1]);
    // Tiles come row by row; tile 2 across and tile 1 down start exactly on the far border yet are
    // included, and each screen position is the tile's start as a fraction of the area, e.g. 256 /
    // 512 = 0.5.
    const std::vector<std::tuple<int, int, float, float>> expected = {
        {0, 0, 0.0f, 0.0f}, {1, 0, 0.5f, 0.0f}, {2, 0, 1.0f, 0.0f},
        {0, 1, 0.0f, 1.0f}, {1, 1, 0.5f, 1.0f}, {2, 1, 1.0f, 1.0f}};
    EXPECT_EQ(got, expected);

    // Negative map coordinates use floor division of the index.
    const AreaTiling n = area_tiling(100.0f, 100.0f, -300.0, -100.0, view_tiling(0.0));
    ASSERT_EQ(n.tiles.size(), 2u);
    EXPECT_EQ(n.tiles[0].coord, (TileCoord{0, -2, -1}));
    EXPECT_EQ(n.tiles[1].coord, (TileCoord{0, -1, -1}));
    // Tile -2 starts at -512, which lies 162 units left of the area's edge at -350, so its
    // fraction is -1.62.
    EXPECT_FLOAT_EQ(n.tiles[0].screen_position[0], (-512.0f + 350.0f) / 100.0f);
}

TEST(AreaTiling, TileCountStaysWithinTheBoundForAnyView) {
    const double zooms[] = {-40.0, -3.7, -0.5, 0.0, 0.999, 2.3, 17.25, 31.5};
    const double centres[] = {0.0, -123456.789, 9.87e6};
    for (double z : zooms)
        for (double c : centres)
            for (float w : {1.0f, 127.0f, 800.0f, 1921.0f}) {
                // Centre (c, -c) exercises positive and negative coordinates on both axes.
                const AreaTiling a = area_tiling(w, 600.0f, c, -c, view_tiling(z));
                // tile_points exceeds 128, so each axis covers at most floor(extent / 128) + 2
                // tiles; for a height of 600 that is 4 + 2 = 6 rows.
                const std::size_t bound = std::size_t(std::floor(w / 128.0) + 2) * std::size_t(600 / 128 + 2);
                EXPECT_LE(a.tiles.size(), bound) << z << " " << c << " " << w;
                EXPECT_GE(a.tiles.size(), 1u);
            }
    // Non-finite views saturate and give a handful of tiles, not a loop over the index range.
    const double odd[] = {kNan, kInf, -kInf, 1e300, -1e300};
    // Every pairing of a non-finite or huge zoom with a non-finite or huge centre must still
    // produce at most 30 tiles.
    for (double z : odd)
        for (double c : odd) EXPECT_LE(area_tiling(400.0f, 300.0f, c, c, view_tiling(z)).tiles.size(), 30u);
}

// A collapsed area used to give a tile at an infinite or NaN position and an infinite scale.
TEST(AreaTiling, AreaWithoutWidthOrHeightHasNoTilesAndDividesByNothing) {
    // Zero, negative and NaN sizes, on each axis alone and on both.
    const std::pair<float, float> sizes[] = {{0.0f, 300.0f}, {300.0f, 0.0f}, {0.0f, 0.0f},
                                             {-5.0f, 300.0f}, {float(kNan), 300.0f}};
    for (auto [w, h] : sizes) {
        const AreaTiling a = area_tiling(w, h, 1000.0, -1000.0, view_tiling(1.5));
        EXPECT_TRUE(a.tiles.empty()) << w << " x " << h;
        // tile_scale comes out zero rather than the result of dividing by a zero size.
        EXPECT_EQ(a.tile_scale, (std::array<float, 2>{0.0f, 0.0f})) << w << " x " << h;
    }
}

TEST(TileInstance, OffsetsAndScaleOfStandInTiles) {
    struct Case {
        TileCoord wanted, drawn;
        std::array<double, 2> uv_offset;
        float uv_scale;
    };
    // The drawn tile is d levels coarser and covers 2^d wanted tiles per axis; uv_scale is 2^-d
    // and uv_offset is the wanted index divided by 2^d minus the drawn index. Wanted x 5 drawn one
    // level up at 2 gives 5 / 2 - 2 = 0.5, and wanted x 13 drawn three levels up at 1 gives 13 / 8
    // - 1 = 0.625.
    const Case cases[] = {
        {{2, 5, 7}, {2, 5, 7}, {0.0, 0.0}, 1.0f},
        {{2, 5, 7}, {3, 2, 3}, {0.5, 0.5}, 0.5f},
        {{2, 4, 6}, {3, 2, 3}, {0.0, 0.0}, 0.5f},
        {{0, -1, -1}, {1, -1, -1}, {0.5, 0.5}, 0.5f},
        {{-1, 13, -3}, {2, 1, -1}, {0.625, 0.625}, 0.125f},
    };
    for (const Case& c : cases) {
        // The key names the drawn tile, and the instance must carry it unchanged along with atlas
        // layer 17 and the screen position.
        const TileKey key{9, kSlotA, c.drawn.level, c.drawn.x, c.drawn.y};
        const TileInstance t = make_tile_instance(c.wanted, {0.25f, 0.75f}, TileAnswer{17, key});
        EXPECT_EQ(t.uv_offset, c.uv_offset) << c.wanted.level << "," << c.wanted.x << "," << c.wanted.y;
        EXPECT_EQ(t.uv_scale, c.uv_scale);
        EXPECT_EQ(t.atlas_layer, 17u);
        EXPECT_EQ(t.key, key);
        EXPECT_EQ(t.screen_position, (std::array<float, 2>{0.25f, 0.75f}));
    }
}

// Records every call in order; answers from tables keyed by (slot name, level, x, y).
class ScriptedSupplier : public TileSupplier {
public:
    using Pos = std::tuple<std::string, int, int, int>;

    // Created once per lookup pass; its constructor and destructor log "lock" and "unlock", so the
    // log shows which requests ran inside one locked pass.
    class ScriptedLookups : public Lookups {
    public:
        explicit ScriptedLookups(ScriptedSupplier& s) : s_(s) { s_.log.push_back("lock"); }
        ~ScriptedLookups() override { s_.log.push_back("unlock"); }
        // Logs the request with its search count, then answers from exact, and from coarser only
        // when the count is positive.
        std::optional<TileAnswer> request_tile_with_cache(const TileRequest& r, std::int32_t count) override {
            s_.log.push_back(fmt::format("request {} {} {} {} count {}", r.slot.name, r.level, r.x, r.y, count));
            // Like the queue: the tile itself first, coarser levels only when asked to search.
            if (auto it = s_.exact.find(pos(r)); it != s_.exact.end()) return it->second;
            if (auto it = s_.coarser.find(pos(r)); count > 0 && it != s_.coarser.end()) return it->second;
            return std::nullopt;
        }
        // Logs the fallback and answers from the older table.
        std::optional<TileAnswer> get_fallback_tile(const TileRequest& r) override {
            s_.log.push_back(fmt::format("fallback {} {} {} {}", r.slot.name, r.level, r.x, r.y));
            auto it = s_.older.find(pos(r));
            return it == s_.older.end() ? std::nullopt : std::optional(it->second);
        }

    private:
        ScriptedSupplier& s_;
    };

    // The returned object's lifetime is the span the log brackets with lock and unlock.
    std::unique_ptr<Lookups> lock_for_lookups() override { return std::make_unique<ScriptedLookups>(*this); }
    // Merges after_compute into exact so those tiles become exact hits in the next lookup pass;
    // insert keeps any exact entry that already exists.
    void do_compute_step() override {
        log.push_back("compute");
        exact.insert(after_compute.begin(), after_compute.end());
    }

    // Builds the table key from a request's slot name and tile position.
    static Pos pos(const TileRequest& r) { return {std::string(r.slot.name), r.level, r.x, r.y}; }
    // Builds an answer for the given atlas layer whose key names the tile actually served; layer 0
    // marks a tile known to hold no data.
    static TileAnswer answer(std::uint32_t layer, const SlotId& slot, int level, int x, int y, std::uint64_t hash = 1) {
        return {layer, TileKey{hash, slot, level, x, y}};
    }

    // exact and coarser answer requests, older answers fallbacks, and after_compute is merged into
    // exact by the compute step.
    std::map<Pos, TileAnswer> exact, coarser, older, after_compute;
    std::vector<std::string> log;
};

// At zoom 0 an area of 512 x 128 points centred on (256, 64) sees tiles (0, 0) .. (2, 0) of level 0.
AreaToPlan area(std::uint64_t window, std::vector<LayerToPlan> layers) {
    // The tiles form a single row, giving a tile_scale of 256 / 512 = 0.5 across and 256 / 128 =
    // 2.0 down.
    return AreaToPlan{window, 0, 512.0f, 128.0f, std::move(layers)};
}

// Reduces a planned layer to (atlas layer, uv scale) pairs in instance order for comparison.
std::vector<std::pair<std::uint32_t, float>> layers_and_scales(const PlannedLayer& p) {
    std::vector<std::pair<std::uint32_t, float>> out;
    for (const TileInstance& t : p.instances) out.emplace_back(t.atlas_layer, t.uv_scale);
    return out;
}

TEST(PlanTiles, AsksExactTilesThenStandInsAfterOneComputeStep) {
    ScriptedSupplier s;
    s.exact[{"A", 0, 0, 0}] = ScriptedSupplier::answer(5, kSlotA, 0, 0, 0);
    s.exact[{"A", 0, 2, 0}] = ScriptedSupplier::answer(0, kSlotA, 0, 2, 0); // known to hold no data
    s.coarser[{"A", 0, 1, 0}] = ScriptedSupplier::answer(6, kSlotA, 1, 0, 0);
    s.older[{"A", 0, 1, 0}] = ScriptedSupplier::answer(7, kSlotA, 0, 1, 0, 99);
    s.older[{"B", 0, 0, 0}] = ScriptedSupplier::answer(8, kSlotB, 0, 0, 0, 98);
    s.older[{"B", 0, 1, 0}] = ScriptedSupplier::answer(0, kSlotB, 0, 1, 0, 98);
    s.after_compute[{"B", 0, 2, 0}] = ScriptedSupplier::answer(9, kSlotB, 0, 2, 0); // computed in this pass

    // Layer 101 is hidden; layers 100 and 102 are visible and read slots A and B.
    const AreaToPlan areas[] = {area(11, {{100, kSlotA, true}, {101, kSlotA, false}, {102, kSlotB, true}})};
    AreaLayers result;
    plan_tiles(areas, 256.0, 64.0, 0.0, s, result);

    // The first pass asks every visible tile with count 0; only the tiles that missed are asked
    // again after the compute step, with count 16, and each is always followed by a fallback
    // lookup, even where the request itself answers, as for A 1 0 and B 2 0.
    const std::vector<std::string> expected = {
        "lock",
        "request A 0 0 0 count 0", "request A 0 1 0 count 0", "request A 0 2 0 count 0",
        "request B 0 0 0 count 0", "request B 0 1 0 count 0", "request B 0 2 0 count 0",
        "unlock",
        "compute",
        "lock",
        "request A 0 1 0 count 16", "fallback A 0 1 0",
        "request B 0 0 0 count 16", "fallback B 0 0 0",
        "request B 0 1 0 count 16", "fallback B 0 1 0",
        "request B 0 2 0 count 16", "fallback B 0 2 0",
        "unlock"};
    EXPECT_EQ(s.log, expected);

    ASSERT_EQ(result.size(), 1u);
    const auto& planned = result.at(11);
    ASSERT_EQ(planned.size(), 2u); // the hidden layer gets no record
    EXPECT_EQ(planned[0].layer_id, 100u);
    EXPECT_EQ(planned[1].layer_id, 102u);
    // Exact hits first; the coarser tile wins over the older one; no-data tiles go.
    EXPECT_EQ(layers_and_scales(planned[0]), (std::vector<std::pair<std::uint32_t, float>>{{5, 1.0f}, {6, 0.5f}}));
    // For slot B the older tile 8 serves (0, 0), the older no-data answer for (1, 0) is dropped
    // and the freshly computed tile 9 serves (2, 0).
    EXPECT_EQ(layers_and_scales(planned[1]), (std::vector<std::pair<std::uint32_t, float>>{{8, 1.0f}, {9, 1.0f}}));
    // The level-1 tile (0, 0) stands in for level-0 tile (1, 0): offset 1 / 2 - 0 = 0.5 across and
    // 0 down, and the wanted tile starts at 256 / 512 = 0.5 of the area.
    EXPECT_EQ(planned[0].instances[1].uv_offset, (std::array<double, 2>{0.5, 0.0}));
    EXPECT_EQ(planned[0].instances[1].screen_position, (std::array<float, 2>{0.5f, 0.0f}));
    EXPECT_EQ(planned[0].tile_scale, (std::array<float, 2>{0.5f, 2.0f}));
}

TEST(PlanTiles, WindowsNotServedLoseTheirRecordsAndMissingMapsWarn) {
    testing::LogCapture logs;
    ScriptedSupplier s;
    s.exact[{"A", 0, 0, 0}] = ScriptedSupplier::answer(5, kSlotA, 0, 0, 0);
    AreaLayers result;
    // Both windows show the same tile, and each gets its own record.
    const AreaToPlan first[] = {area(1, {{100, kSlotA, true}}), area(2, {{100, kSlotA, true}})};
    plan_tiles(first, 256.0, 64.0, 0.0, s, result);
    EXPECT_EQ(result.size(), 2u);

    // Window 1 was not laid out; window 2's map was deleted.
    AreaToPlan gone = area(2, {});
    gone.map_id = 7;
    gone.layers.reset();
    const AreaToPlan second[] = {area(3, {{100, kSlotA, true}}), gone};
    s.log.clear();
    plan_tiles(second, 256.0, 64.0, 0.0, s, result);
    // Window 1, absent from this pass, and window 2, whose map is gone, both lose their records,
    // leaving only window 3.
    EXPECT_EQ(result.size(), 1u);
    EXPECT_TRUE(result.contains(3));
    EXPECT_EQ(logs.count(log::Level::Warn, "requested map with id 'MapId(7)' which doesn't exist"), 1u);
    // The compute step runs once per pass, also when nothing is visible.
    s.log.clear();
    plan_tiles({}, 0.0, 0.0, 0.0, s, result);
    // With no areas the first lookup pass takes no lock, and the result is cleared of every
    // window.
    EXPECT_EQ(s.log, (std::vector<std::string>{"compute", "lock", "unlock"}));
    EXPECT_TRUE(result.empty());
}

TEST(PlanTiles, CollapsedAreaIsServedWithEmptyLayersAndAsksForNoTiles) {
    ScriptedSupplier s;
    AreaToPlan collapsed = area(4, {{100, kSlotA, true}});
    collapsed.width = 0.0f;
    const AreaToPlan areas[] = {collapsed};
    AreaLayers result;
    plan_tiles(areas, 256.0, 64.0, 0.0, s, result);
    // Both passes still lock and unlock, but no tile is requested because the collapsed area has
    // no tiles.
    EXPECT_EQ(s.log, (std::vector<std::string>{"lock", "unlock", "compute", "lock", "unlock"}));
    // The visible layer still gets a record, with no instances.
    ASSERT_EQ(result.at(4).size(), 1u);
    EXPECT_TRUE(result.at(4)[0].instances.empty());
}

TEST(PlanTiles, EachPassReplacesTheWindowsRecords) {
    ScriptedSupplier s;
    s.exact[{"A", 0, 0, 0}] = ScriptedSupplier::answer(5, kSlotA, 0, 0, 0);
    AreaLayers result;
    const AreaToPlan areas[] = {area(1, {{100, kSlotA, true}})};
    plan_tiles(areas, 256.0, 64.0, 0.0, s, result);
    plan_tiles(areas, 256.0, 64.0, 0.0, s, result);
    ASSERT_EQ(result.at(1).size(), 1u);
    // A second pass over the same view leaves one instance instead of adding to the first pass's.
    EXPECT_EQ(result.at(1)[0].instances.size(), 1u);
}

} // namespace
} // namespace quorlith

#include <gtest/gtest.h>

#include <vector>

#include "support/paint_fixture.h"
#include "gui/map/infrastructure/compositor_adapters.h"
#include "gui/map/infrastructure/tile_plan.h"
#include "support/fake_pipeline.h"

namespace quorlith::testing {
namespace {

// Eight layers: layer 0 is the no-data layer, seven hold tiles. The map maker plans a
// tile, then its compute step stores seven new tiles before the next frame paints.
class PaintHandover : public PaintFixture {
protected:
    void SetUp() override { make(8, 16, 16); }

    TileInstance planned(float value, bool hold) {
        TileInstance t = put_value(value);
        if (hold) compositor->tile_cache()->lock()->hold_for_paint(AtlasSlot{t.atlas_layer});
        return t;
    }
    void compute_step_stores(int tiles) {
        for (int i = 0; i < tiles; ++i) put_value(1.0f);
    }
};

TEST_F(PaintHandover, HeldTileIsStillThereWhenPainted) {
    const TileInstance tile = planned(0.0f, true); // the oldest tile: the first one eviction would take
    compute_step_stores(7);
    set_layers({float_layer(settings("gray", 0, 1), 1.0f, {tile})});
    const PaintStats stats = paint();
    EXPECT_EQ(stats.tiles_drawn, 1u);
    EXPECT_EQ(stats.tiles_skipped, 0u);
    EXPECT_TRUE(near_rgb(rgb(8, 8), Rgb{0, 0, 0}, 1));
}

TEST_F(PaintHandover, EvictedTileIsLeftOutRatherThanDrawnWithAnotherTilesContent) {
    const TileInstance tile = planned(0.0f, false);
    compute_step_stores(7); // the seventh evicts the planned tile's layer and fills it with 1.0
    set_layers({float_layer(settings("gray", 0, 1), 1.0f, {tile})});
    const PaintStats stats = paint();
    EXPECT_EQ(stats.tiles_skipped, 1u);
    EXPECT_TRUE(near_rgb(rgb(8, 8), Rgb{128, 128, 128}, 1)); // grey, not white
}

TEST_F(PaintHandover, AtlasTooSmallForOneFrameGivesUpTheOldestHeldTileOnly) {
    std::vector<TileInstance> tiles;
    for (int i = 0; i < 7; ++i) {
        TileInstance t = planned(0.0f, true);
        t.screen_position = {float(i) / 8, 0.0f};
        tiles.push_back(t);
    }
    compute_step_stores(1); // nothing but held layers left: no fatal error
    set_layers({float_layer(settings("gray", 0, 1), 1.0f, tiles, {1.0f / 8, 1.0f})});
    const PaintStats stats = paint();
    EXPECT_EQ(stats.tiles_drawn, 6u);
    EXPECT_EQ(stats.tiles_skipped, 1u);
    EXPECT_TRUE(near_rgb(rgb(0, 8), Rgb{128, 128, 128}, 1));
    EXPECT_TRUE(near_rgb(rgb(2, 8), Rgb{0, 0, 0}, 1));
}

// The same hand-over through the map maker's own look-ups: every tile it plans is held
// under the lock that found it, so its compute step and later stores evict other layers.
TEST_F(PaintHandover, TilesPlannedByTheMapMakerSurviveTheStoresBeforeThePaint) {
    auto source = std::make_shared<ScriptedSource>();
    source->range = LevelRange{0, 0};
    SlotId slot;
    std::uint64_t hash = 0;
    {
        auto graph = compositor->graph()->lock();
        const SourceId id = graph->add_source(source);
        slot = *graph->get_source(id).output_slot(0);
        hash = graph->get_recursive_source_hash(id);
    }
    // Tile (0, 5, 5) is resident and the oldest tile of the atlas.
    const TileData black = TileData::filled(0.0f);
    const TileKey key{hash, slot, 0, 5, 5};
    compositor->tile_cache()->lock()->insert_data(key, &black);

    // A 16 x 16 area at zoom 0 in the middle of that tile.
    const AreaToPlan areas[] = {{kWindow, 0, 16.0f, 16.0f, std::vector<LayerToPlan>{{1, slot, true}}}};
    AreaLayers planned;
    CompositorTileSupplier supplier(compositor);
    plan_tiles(areas, 5 * 256 + 128, 5 * 256 + 128, 0.0, supplier, planned);
    const PlannedLayer& layer = planned.at(kWindow).at(0);
    ASSERT_EQ(layer.instances.size(), 1u);
    EXPECT_EQ(layer.instances[0].key, key);
    EXPECT_TRUE(compositor->tile_cache()->lock()->is_held_for_paint(AtlasSlot{layer.instances[0].atlas_layer}));

    compute_step_stores(7); // fills the six free layers and needs one more
    set_layers({float_layer(settings("gray", 0, 1), 1.0f, layer.instances, layer.tile_scale)});
    const PaintStats stats = paint();
    EXPECT_EQ(stats.tiles_drawn, 1u);
    EXPECT_EQ(stats.tiles_skipped, 0u);
    EXPECT_TRUE(near_rgb(rgb(8, 8), Rgb{0, 0, 0}, 1));
}

TEST_F(PaintHandover, ReleasedHoldsAreEvictableAgain) {
    const TileInstance tile = planned(0.0f, true);
    compositor->tile_cache()->lock()->release_paint_holds();
    compute_step_stores(7);
    EXPECT_FALSE(compositor->tile_cache()->lock()->holds_tile(AtlasSlot{tile.atlas_layer}, tile.key));
}

} // namespace
} // namespace quorlith::testing

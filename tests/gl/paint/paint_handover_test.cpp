#include <gtest/gtest.h>

#include <vector>

#include "gl/paint/paint_fixture.h"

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

TEST_F(PaintHandover, ReleasedHoldsAreEvictableAgain) {
    const TileInstance tile = planned(0.0f, true);
    compositor->tile_cache()->lock()->release_paint_holds();
    compute_step_stores(7);
    EXPECT_FALSE(compositor->tile_cache()->lock()->holds_tile(AtlasSlot{tile.atlas_layer}, tile.key));
}

} // namespace
} // namespace quorlith::testing

/*
 * Tests ViewNavigation against a fixture AppState. That state has a compositor on a fake atlas
 * backend and one map, id 7. The map's single layer reads a fake source covering 0 to 1000 on both
 * axes, and a hovered map area shows it. Tests call navigate_frame once or over several frames,
 * then check the zoom request, view targets, cursor position and view_changed. Between frames the
 * tests copy the application loop: they update the view before navigating and reset view_changed
 * afterwards. The file also checks the map and grid lookups of AppStateZoomTargets, and the order
 * in which CompositorTileValues looks for a tile: RAM, then the no-data layer, then a download.
 */
#include <gtest/gtest.h>

#include "appstate/app_state.h"
#include "gui/map/infrastructure/compositor_adapters.h"
#include "gui/windows/map_plugins/view_navigation.h"
#include "support/fake_pipeline.h"
#include "support/graph_fakes.h"

namespace quorlith {
namespace {

class ViewNavigationFrame : public ::testing::Test {
protected:
    ViewNavigationFrame() {
        state.statistics = std::make_shared<Guarded<MapStatistics>>();
        CompositorOptions options;
        options.render_queue.pool_threads = 1;
        state.compositor =
            Compositor::create_with_backend(Graph{}, std::make_unique<testing::FakeAtlasBackend>(16), 0, options);
        testing::FakeSource::Setup setup;
        setup.extent = Extent{0, 0, 1000, 1000};
        // The layer reads this slot, and zoom-to-fit uses its 1000 by 1000 extent.
        output = testing::add_fake(*state.compositor->graph(), setup);
        MapInstance map;
        map.id = MapId{7};
        RenderLayer layer;
        layer.output = output;
        layer.colormap = ColormapSettings{};
        map.layers.push_back(layer);
        state.maps.emplace(map.id, map);
        area.map_id = MapId{7};
        // Read as x, y, width, height: its centre, 100 + 250 and 50 + 250, is the pointer used in
        // input_over_area.
        area.rect = MapAreaRect{100, 50, 500, 500};
        area.hovered = true;
    }
    NavigationInput input_over_area() const {
        NavigationInput input;
        input.area = area.rect;
        input.hovered = true;
        input.pointer = MapPoint{350, 300}; // the area's centre
        return input;
    }

    AppState state;
    SlotId output;
    MapArea area;
};

TEST_F(ViewNavigationFrame, ZoomRequestFitsTheMapOverFrames) {
    state.zoom_request = ZoomRequest{ZoomKind::AllMaps, 0};
    int frames = 0;
    // The 50-frame cap makes a request that never finishes fail the expectations below instead of
    // hanging the test.
    while (state.zoom_request.kind != ZoomKind::None && frames < 50) {
        state.view.update(frames); // as the frame does before any window
        ViewNavigation::navigate_frame(area, input_over_area(), state);
        EXPECT_TRUE(state.view_changed);
        // Without this reset the next call would skip the zoom step, as the following test shows.
        state.view_changed = false; // what the post-render step does
        ++frames;
    }
    // 1000 map units in 500 points: zoom exponent 1.
    EXPECT_EQ(state.zoom_request.kind, ZoomKind::None);
    EXPECT_DOUBLE_EQ(state.view.zoom.target(), 1.0);
    // 500 is the middle of the 0 to 1000 extent; the pointer at the area's centre then lands on
    // the map's centre, which gives the cursor position (500, 500).
    EXPECT_DOUBLE_EQ(state.view.x.target(), 500.0);
    EXPECT_EQ(state.cursor_position, (MapPoint{500.0, 500.0}));
}

TEST_F(ViewNavigationFrame, OnlyTheFirstWindowOfAFrameTakesTheZoomStep) {
    state.zoom_request = ZoomRequest{ZoomKind::AllMaps, 0};
    // A set flag stands for an earlier window that already changed the view this frame, so the
    // request is kept for a later frame and the zoom target stays at 0.
    state.view_changed = true;
    ViewNavigation::navigate_frame(area, input_over_area(), state);
    EXPECT_EQ(state.view.zoom.target(), 0.0);
    EXPECT_EQ(state.zoom_request.kind, ZoomKind::AllMaps);
}

TEST_F(ViewNavigationFrame, DoubleClickAsksToFitTheWindowsMap) {
    area.double_clicked = true;
    ViewNavigation::navigate_frame(area, input_over_area(), state);
    EXPECT_EQ(state.zoom_request, (ZoomRequest{ZoomKind::Map, 7}));
}

TEST_F(ViewNavigationFrame, WindowOfAMissingMapDoesNothing) {
    // No map has id 8, so the double click and the wheel are both ignored, and the cursor position
    // stays empty.
    area.map_id = MapId{8};
    area.double_clicked = true;
    NavigationInput input = input_over_area();
    input.scroll_y = 1.0f;
    ViewNavigation::navigate_frame(area, input, state);
    EXPECT_EQ(state.zoom_request.kind, ZoomKind::None);
    EXPECT_FALSE(state.cursor_position);
    EXPECT_FALSE(state.view_changed);
}

TEST_F(ViewNavigationFrame, WheelZoomMarksTheViewChanged) {
    NavigationInput input = input_over_area();
    input.scroll_y = 3.0f;
    ViewNavigation::navigate_frame(area, input, state);
    // Three wheel steps move the zoom target from 0 to -0.25.
    EXPECT_DOUBLE_EQ(state.view.zoom.target(), -0.25);
    EXPECT_TRUE(state.view_changed);
}

TEST_F(ViewNavigationFrame, CustomRangeIsLeftAloneAndNoLongerAsks) {
    // The colormap is the optional the fixture set, so dereferencing it here is valid.
    auto& settings = *state.maps.at(MapId{7}).layers[0].colormap;
    settings.range_mode = range_mode::Custom{};
    settings.range = {3.0f, 4.0f};
    ViewNavigation::navigate_frame(area, input_over_area(), state);
    EXPECT_TRUE(settings.needs_rerange); // noted only, while the window list is held
    // The noted work happens here: the flag and the list of maps are cleared, and with a Custom
    // range mode the range stays 3 to 4.
    ViewNavigation::rerange_noted_maps(state);
    EXPECT_FALSE(settings.needs_rerange);
    EXPECT_TRUE(state.maps_to_rerange.empty());
    EXPECT_EQ(settings.range, (ColormapSettings::Range{3.0f, 4.0f}));
}

TEST_F(ViewNavigationFrame, ZoomTargetsFromTheState) {
    MapInstance other;
    other.id = MapId{9};
    other.layers.push_back(state.maps.at(MapId{7}).layers[0]);
    other.layers.push_back(state.maps.at(MapId{7}).layers[0]);
    state.maps.emplace(other.id, other);
    GridMetadata grid;
    grid.id = GridId{4};
    grid.extent = Extent{1, 2, 3, 4};
    state.grids.emplace(grid.id, grid);

    const AppStateZoomTargets targets(state);
    // Map 7 has one layer and map 9 has two, so three sources in all; map 8, grid 5 and annotation
    // layer 1 do not exist, so those lookups are empty.
    EXPECT_EQ(targets.layer_sources_of_all_maps().size(), 3u);
    EXPECT_EQ(targets.layer_sources_of_map(9)->size(), 2u);
    EXPECT_FALSE(targets.layer_sources_of_map(8));
    EXPECT_EQ(targets.grid_extent(4), (Extent{1, 2, 3, 4}));
    EXPECT_FALSE(targets.grid_extent(5));
    EXPECT_FALSE(targets.annotation_layer_extent(1));
}

// The statistics' view of the pipeline: RAM copy first, the no-data layer, else a download.
TEST(CompositorTileValues, ReadsRamThenAsksForADownload) {
    CompositorOptions options;
    options.render_queue.pool_threads = 1;
    auto compositor =
        Compositor::create_with_backend(Graph{}, std::make_unique<testing::FakeAtlasBackend>(8), 0, options);
    const SlotId slot{SourceId{0}, "Out", TileDataKind::Float};
    // The three keys differ only in one coordinate (0, 1 and 2).
    const TileKey in_ram{1, slot, 0, 0, 0}, empty{1, slot, 0, 1, 0}, elsewhere{1, slot, 0, 2, 0};
    {
        auto cache = compositor->tile_cache()->lock();
        const TileData data = TileData::filled(2.5f);
        cache->insert_into_ram_cache_if_not_exists(in_ram, &data);
        // Inserting null data is what later makes this key read as NoData.
        cache->insert_data(empty, nullptr);
    }
    CompositorTileValues values(compositor);
    std::vector<float> out(kTileSamples, 0.0f);
    // A RAM hit copies the samples into out; any index works here because the tile was filled with
    // 2.5.
    EXPECT_EQ(values.read_tile_values(in_ram, out), TileValues::Copied);
    EXPECT_EQ(out[1234], 2.5f);
    EXPECT_EQ(values.read_tile_values(empty, out), TileValues::NoData);
    // A key held nowhere returns Pending and queues a Download request; the RAM hit on the next
    // line queues none.
    EXPECT_EQ(values.read_tile_values(elsewhere, out), TileValues::Pending);
    EXPECT_TRUE(compositor->render_queue()->lock()->has_request(elsewhere, RequestKind::Download));
    EXPECT_FALSE(compositor->render_queue()->lock()->has_request(in_ram, RequestKind::Download));
}

} // namespace
} // namespace quorlith

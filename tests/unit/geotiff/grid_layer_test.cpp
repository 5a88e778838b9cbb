/*
 * Tests add_grid_layer, which turns an opened grid into a render layer of a MapInstance backed by
 * a source node in a shared graph. Each test gets a float DEM whose file name contains a space,
 * and an RGB copy of it made by gdal_translate. The tests check how style depends on a layer's
 * place in its map, that one grid record gives one graph source, and how a deleted file or an
 * unknown source id is handled. Everything compiles only when QUORLITH_HAS_GRID_LAYERS is defined.
 */
#include "types/map_types/grid_layer.h"

#ifdef QUORLITH_HAS_GRID_LAYERS

#include <gtest/gtest.h>

#include <cmath>

#include "gdal_grid.h"
#include "support/log_capture.h"
#include "test_files.h"

namespace quorlith {
namespace {

// Values rise by one per column and per row, so the DEM is a plain gradient with no nodata.
double terrain(int c, int r) { return 10.0 + c + r; }

class GridLayers : public ::testing::Test {
protected:
    void SetUp() override {
        // The space in the name checks that the layer name keeps it; the expected name is "dem
        // one".
        float_path_ = dir_ / "dem one.tif";
        testing::write_float_grid(float_path_.string(), "EPSG:25833", 40, 30, 400000, 5800000, 10, terrain);
        rgb_path_ = dir_ / "photo.tif";
        // Scales the floats to bytes and repeats band 1 as red, green and blue with no nodata,
        // giving a colour grid with the DEM's placement.
        testing::must_run("gdal_translate", {"-q", "-scale", "-ot", "Byte", "-a_nodata", "none", "-b", "1", "-b", "1",
                                             "-b", "1", "-co", "PHOTOMETRIC=RGB", "-co", "INTERLEAVE=PIXEL",
                                             float_path_.string(), rgb_path_.string()});
    }
    testing::TempDir dir_;
    std::filesystem::path float_path_, rgb_path_;
    // The layers pick colormaps by index in this list: the first float layer gets index 0 and a
    // later one index 2.
    const std::vector<std::string> colormaps_{"Blues", "viridis", "gray"};
    ProjectProjection project_ = default_project_projection();
    // gtest makes a new fixture for each test, so every test starts with an empty graph.
    Guarded<Graph> graph_;
};

TEST_F(GridLayers, FirstLayerBluesThenGrayOverlays) {
    MapInstance map;
    GridMetadata dem = GridMetadata::open(float_path_, project_);
    GridMetadata photo = GridMetadata::open(rgb_path_, project_);
    RenderLayer* first = add_grid_layer(map, project_, graph_, colormaps_, dem);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "dem one");
    EXPECT_EQ(first->layer_type, TileDataKind::Float);
    ASSERT_TRUE(first->colormap);
    EXPECT_EQ(first->colormap->colormap, (ColormapId{0, 0.0f}));
    EXPECT_EQ(first->colormap->range, (ColormapSettings::Range{0.0f, 1.0f}));
    EXPECT_EQ(first->colormap->range_mode, RangeMode(range_mode::PercentClip{5.0f}));
    EXPECT_TRUE(first->colormap->needs_rerange);
    EXPECT_EQ(first->opacity, 1.0f);
    EXPECT_TRUE(first->visible);
    EXPECT_EQ(first->output.name, "Float");
    ASSERT_TRUE(dem.source_id());
    EXPECT_EQ(first->output.source_id, *dem.source_id());

    // Adding the same grid again reuses its graph source: both layers share one output and the
    // graph still holds one source.
    RenderLayer* second = add_grid_layer(map, project_, graph_, colormaps_, dem);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->colormap->colormap, (ColormapId{2, 1.0f}));
    EXPECT_EQ(second->opacity, 0.2f);
    EXPECT_EQ(second->output, map.layers[0].output) << "one node for one grid record";
    EXPECT_EQ(graph_.lock()->sources().size(), 1u);

    // A colour grid gets no colormap but, as a later layer in the map, still gets overlay opacity
    // 0.2.
    RenderLayer* colour = add_grid_layer(map, project_, graph_, colormaps_, photo);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->layer_type, TileDataKind::Rgba);
    EXPECT_FALSE(colour->colormap);
    EXPECT_EQ(colour->opacity, 0.2f);
    EXPECT_EQ(colour->output.name, "RGBA");
    EXPECT_EQ(map.layers.size(), 3u);

    // Opacity follows the layer's place in its own map: the first layer of another map is opaque.
    // Its id differs from the colour layer's even though both show the photo.
    MapInstance other;
    RenderLayer* alone = add_grid_layer(other, project_, graph_, colormaps_, photo);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->opacity, 1.0f);
    EXPECT_NE(alone->id, colour->id);
}

TEST_F(GridLayers, DeletedFileGivesNoLayerAndNoSourceId) {
    MapInstance map;
    GridMetadata dem = GridMetadata::open(float_path_, project_);
    // Removing the file after open makes graph creation fail. The metadata must then lose its
    // source id, and neither the map nor the graph may gain anything.
    std::filesystem::remove(float_path_);
    testing::LogCapture logs;
    EXPECT_EQ(add_grid_layer(map, project_, graph_, colormaps_, dem), nullptr);
    EXPECT_EQ(logs.count(log::Level::Error, "Could not add grid to map since something in the graph creation went wrong"), 1u);
    EXPECT_FALSE(dem.source_id());
    EXPECT_TRUE(map.layers.empty());
    EXPECT_TRUE(graph_.lock()->sources().empty());
}

TEST_F(GridLayers, RecordedIdMissingFromTheGraphIsFatal) {
    MapInstance map;
    GridMetadata dem = GridMetadata::open(float_path_, project_);
    // A recorded source id that the graph does not contain throws FatalError rather than returning
    // nullptr.
    dem.set_source_id(SourceId{99});
    EXPECT_THROW(add_grid_layer(map, project_, graph_, colormaps_, dem), FatalError);
}

} // namespace
} // namespace quorlith

#endif

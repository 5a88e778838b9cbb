/*
 * Pins down the colormap presets, the numbers and text names of the outlier and range modes, the
 * id counters and the layer defaults, all of which shaders and project files rely on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/map/colormaps.h"
#include "types/map_types/map_instance_types.h"
#include "types/map_types/render_layer.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

TEST(ColormapSettingsPresets, DefaultAndOverlayOnTheEmbeddedTable) {
    const ColormapSet set = ColormapSet::from_embedded_table();
    // Both presets find their colormap by exact name in the table and store its row as index
    // divided by count minus one; the embedded table has 110 names, hence the divisor 109.
    const ColormapSettings def = ColormapSettings::default_preset(set.names);
    const ColormapSettings over = ColormapSettings::overlay_preset(set.names);

    EXPECT_EQ(def.colormap.index, 2u); // "Blues"
    EXPECT_EQ(def.colormap.texture_row, 2.0f / 109.0f); // index / (count - 1), as project files store it
    EXPECT_EQ(over.colormap.index, 69u); // "gray"
    EXPECT_EQ(over.colormap.texture_row, 69.0f / 109.0f);

    // Only the colormap differs between the presets; every other field must match.
    for (const ColormapSettings& s : {def, over}) {
        EXPECT_EQ(s.range, (ColormapSettings::Range{0.0f, 1.0f}));
        EXPECT_FALSE(s.invert_colormap);
        EXPECT_EQ(s.lower_outliers, OutlierMode::Clamp);
        EXPECT_EQ(s.higher_outliers, OutlierMode::Clamp);
        EXPECT_EQ(s.lower_outlier_color, (Rgba8{255, 0, 255, 255}));
        EXPECT_EQ(s.higher_outlier_color, (Rgba8{255, 0, 255, 255}));
        EXPECT_TRUE(s.needs_rerange);
        EXPECT_EQ(s.range_mode, RangeMode{range_mode::PercentClip{5.0f}});
    }
}

TEST(ColormapSettingsPresets, PositionInSmallTables) {
    const std::vector<std::string> three{"Blues", "x", "gray"};
    // With three names, gray at index 2 is the last row: 2 / 2 = 1.0.
    EXPECT_EQ(ColormapSettings::overlay_preset(three).colormap, (ColormapId{2, 1.0f}));
    EXPECT_EQ(ColormapSettings::default_preset(three).colormap, (ColormapId{0, 0.0f}));
    // The first of two equal names counts.
    const std::vector<std::string> twice{"gray", "Blues", "gray", "y", "z"};
    EXPECT_EQ(ColormapSettings::overlay_preset(twice).colormap, (ColormapId{0, 0.0f}));
    // Blues is index 1 of five names, so its row is 1 / 4 = 0.25.
    EXPECT_EQ(ColormapSettings::default_preset(twice).colormap, (ColormapId{1, 0.25f}));
    // A one-colormap table: row 0, not 0 / 0.
    EXPECT_EQ(ColormapSettings::default_preset(std::vector<std::string>{"Blues"}).colormap, (ColormapId{0, 0.0f}));
}

TEST(ColormapSettingsPresets, MissingNameIsFatal) {
    // Matching is exact in case and whitespace, so none of these near misses is accepted, and
    // neither is an empty table.
    const std::vector<std::string> names{"blues", "Gray", "gray "};
    EXPECT_THROW(ColormapSettings::default_preset(names), FatalError);
    EXPECT_THROW(ColormapSettings::overlay_preset(names), FatalError);
    EXPECT_THROW(ColormapSettings::default_preset({}), FatalError);
}

TEST(MapRecords, ModeNumbersAndNamesAreTheShaderAndFileContract) {
    const std::vector<std::pair<OutlierMode, std::string_view>> outliers{
        {OutlierMode::Clamp, "Clamp"}, {OutlierMode::Drop, "Drop"}, {OutlierMode::Mark, "Mark"}, {OutlierMode::Fade, "Fade"}};
    for (std::size_t i = 0; i < outliers.size(); ++i) {
        // Each enum value must equal its position, because these numbers are what shaders and
        // files see.
        EXPECT_EQ(static_cast<std::size_t>(outliers[i].first), i);
        EXPECT_EQ(to_string(outliers[i].first), outliers[i].second);
    }
    const std::vector<std::pair<RangeMode, std::string_view>> ranges{
        {range_mode::Total{}, "Total"},
        {range_mode::PercentClip{1.0f}, "PercentClip"},
        {range_mode::StandardDeviations{2.0f}, "StandardDeviations"},
        {range_mode::Custom{}, "Custom"}};
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // The variant's alternative order fixes these indices, so reordering the range_mode
        // alternatives would change the stored numbers.
        EXPECT_EQ(ranges[i].first.index(), i);
        EXPECT_EQ(to_string(ranges[i].first), ranges[i].second);
    }
    // Equality also compares the mode's parameter, not only which mode is held.
    EXPECT_NE(RangeMode{range_mode::PercentClip{1.0f}}, RangeMode{range_mode::PercentClip{2.0f}});
}

TEST(MapRecords, IdsAndDefaults) {
    EXPECT_EQ(to_debug_string(MapId{7}), "MapId(7)");
    const MapId m = next_map_id();
    // Each call hands out the next value, so two calls in a row differ by exactly one.
    EXPECT_EQ(next_map_id().value, m.value + 1);
    const std::uint64_t l = next_render_layer_id();
    EXPECT_EQ(next_render_layer_id(), l + 1);

    const RenderLayer layer;
    EXPECT_TRUE(layer.visible);
    EXPECT_EQ(layer.opacity, 1.0f);
    EXPECT_FALSE(layer.colormap.has_value());
    EXPECT_FALSE(layer.derivative_graph_id.has_value());

    MapInstance map;
    for (int i = 0; i < 16; ++i) map.layers.push_back(RenderLayer{});
    // Capacity stays exactly 16 after sixteen pushes, so the list has room for that many from the
    // start.
    EXPECT_EQ(map.layers.capacity(), 16u); // sixteen layers without a separate allocation
}

} // namespace
} // namespace quorlith

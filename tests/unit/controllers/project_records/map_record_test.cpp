/*
 * Checks the records of a map, its layers and a layer's colormap settings. from_map keeps the
 * layers in their draw order with every field. write_maps puts each layer in a [[maps.layers]]
 * table with its colormap as a sub-table, and any id past the TOML integer range makes the write
 * fail with nothing added. Colormap settings round-trip unchanged for every range mode, and a
 * colormap id's texture row is recomputed from its index whenever the number of colormaps is
 * known.
 */
#include <gtest/gtest.h>

#include "controllers/project_records/colormap_settings_record.h"
#include "controllers/project_records/map_record.h"
#include "types/map_types/map_instance_types.h"
#include "unit/controllers/project_records/record_test_support.h"

namespace quorlith::project_file {
namespace {

constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 63;

// Builds a layer with only its id, name and output set, so every other field keeps its default,
// such as an opacity of 1.0 and visible set to true, as the expectation shows.
RenderLayer layer(std::uint64_t id, std::string name, SlotId output) {
    RenderLayer l;
    l.id = id;
    l.name = std::move(name);
    l.output = output;
    return l;
}

TEST(MapRecord, KeepsTheLayersInDrawOrderWithEveryField) {
    MapInstance map;
    map.name = "Map 1";
    map.visible = false;
    RenderLayer a = layer(3, "A", SlotId{SourceId{7}, "DEM", TileDataKind::Float});
    ColormapSettings styling;
    styling.colormap = ColormapId::at(4, 40);
    styling.range_mode = range_mode::StandardDeviations{2.0f};
    a.colormap = styling;
    a.derivative_graph_id = DerivativeGraphId{2};
    a.opacity = 0.5f;
    RenderLayer b = layer(1, "B", SlotId{SourceId{8}, "RGBA", TileDataKind::Rgba});
    b.layer_type = TileDataKind::Rgba;
    b.visible = false;
    RenderLayer c = layer(2, "C", SlotId{SourceId{7}, "Float", TileDataKind::Float});
    // The layer ids run 3, 1, 2, so a record sorted by id would show a different order.
    map.layers = {a, b, c};

    const SerializableMap m = SerializableMap::from_map(MapId{9}, map);
    // The output slot is kept as the source id and the slot name, such as {7, "DEM"}, and layer
    // A's DerivativeGraphId{2} is kept as a plain 2.
    const SerializableMap expected{
        9,
        "Map 1",
        false,
        {{3, "A", {7, "DEM"}, TileDataKind::Float, styling, 2, true, 0.5f},
         {1, "B", {8, "RGBA"}, TileDataKind::Rgba, std::nullopt, std::nullopt, false, 1.0f},
         {2, "C", {7, "Float"}, TileDataKind::Float, std::nullopt, std::nullopt, true, 1.0f}}};
    EXPECT_EQ(m, expected);

    const std::string text = testing::written([&](TomlValue& root) { return write_maps(root, {&m, 1}); });
    // The layer's keys, then its colormap block; the slot's data kind is not written.
    EXPECT_NE(
        text.find("[[maps.layers]]\nid = 3\nname = \"A\"\noutput = [\n    7,\n    \"DEM\",\n]\nlayer_type = \"Float\"\n"
                  "derivative_graph_id = 2\nvisible = true\nopacity = 0.5\n\n[maps.layers.colormap]\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("[[maps.layers]]\nid = 1\nname = \"B\"\noutput = [\n    8,\n    \"RGBA\",\n]\n"
                        "layer_type = \"Rgba\"\nvisible = false\nopacity = 1.0\n\n[[maps.layers]]\nid = 2\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(testing::read_key(text, "maps", [](const TomlValue& v) { return read_map_list(v); }),
              std::vector<SerializableMap>{m});
}

TEST(MapRecord, EveryIdPastTheTomlIntegersIsRefused) {
    ColormapSettings far_colormap;
    // A colormap index is range-checked too, even though it sits inside the colormap block.
    far_colormap.colormap.index = kTooLarge;
    const SerializableLayer ok{0, "l", {0, "Float"}, TileDataKind::Float, std::nullopt, std::nullopt, true, 1.0f};
    // Each case starts from one valid map with one valid layer and changes a single id, so any
    // failure can only come from that id.
    auto with = [&](auto change) {
        SerializableMap m{0, "m", true, {ok}};
        change(m);
        return m;
    };
    const SerializableMap cases[] = {
        with([](SerializableMap& m) { m.id = kTooLarge; }),
        with([](SerializableMap& m) { m.layers[0].id = kTooLarge; }),
        with([](SerializableMap& m) { m.layers[0].output.first = kTooLarge; }),
        with([](SerializableMap& m) { m.layers[0].derivative_graph_id = kTooLarge; }),
        with([&](SerializableMap& m) { m.layers[0].colormap = far_colormap; }),
    };
    for (const SerializableMap& m : cases) {
        TomlValue root = TomlValue::table_value();
        const WriteResult r = write_maps(root, {&m, 1});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->message, "u64 value was out of range");
        EXPECT_TRUE(root.table.empty());
    }
}

TEST(ColormapSettingsRecord, EveryModeAndValueComesBackUnchanged) {
    std::vector<ColormapSettings> cases;
    const RangeMode modes[] = {range_mode::Total{}, range_mode::PercentClip{2.5f}, range_mode::StandardDeviations{0.1f},
                               range_mode::Custom{}};
    // Builds four settings, one per range mode, with colormap indexes 0, 13, 26 and 39 and with
    // colours, outlier modes and flags that differ from case to case.
    for (int i = 0; i < 4; ++i) {
        ColormapSettings s;
        s.colormap = ColormapId::at(static_cast<std::uint64_t>(i * 13), 40);
        s.range = {-0.1f * static_cast<float>(i + 1), 1e-3f * static_cast<float>(i)};
        s.invert_colormap = i % 2 == 0;
        // Casts 0 to 3 to OutlierMode, in opposite orders for the lower and higher sides.
        s.lower_outliers = static_cast<OutlierMode>(i);
        s.higher_outliers = static_cast<OutlierMode>(3 - i);
        s.lower_outlier_color = {static_cast<std::uint8_t>(i), 255, 0, 17};
        s.higher_outlier_color = {0, 0, 0, static_cast<std::uint8_t>(255 - i)};
        s.needs_rerange = i % 2 == 1;
        s.range_mode = modes[i];
        cases.push_back(s);
    }
    for (const ColormapSettings& s : cases) {
        TomlValue root = TomlValue::table_value();
        root.add("colormap", colormap_settings_to_toml(s));
        const std::string text = render_document(root);
        EXPECT_EQ(
            testing::read_key(text, "colormap", [](const TomlValue& v) { return colormap_settings_from_toml(v); }), s)
            << text;
    }
}

// The stored row is index / (count - 1); a file from another writer, with another row or
// none, reads as the row of its index whenever the number of colormaps is known.
TEST(ColormapSettingsRecord, TheRowIsTheIndexsOwn) {
    ColormapSettings settings;
    settings.colormap = ColormapId::at(7, 40);
    TomlValue root = TomlValue::table_value();
    root.add("colormap", colormap_settings_to_toml(settings));
    const std::string written = render_document(root);
    // ColormapId::at(7, 40) stores the row 7/39, which is written as the double of that float,
    // 0.1794871836900711.
    EXPECT_NE(written.find("index = 7\ntexture_row = 0.1794871836900711\n"), std::string::npos) << written;

    struct Case {
        const char* text;
        std::optional<std::size_t> count;
        ColormapId id;
    };
    // With a count of 40, the row read back is 7/39 whatever texture_row says, whether 0.1875 or
    // missing, and the array form [7, 0.25] reads the same way. With a count of 1, index 0 gets
    // row 0 rather than 0/0. With no count, a missing row reads as 0 and a given row is kept.
    const Case cases[] = {
        {"id = { index = 7, texture_row = 0.1794871836900711 }", 40, {7, 7.0f / 39.0f}},
        {"id = { index = 7, texture_row = 0.1875 }", 40, {7, 7.0f / 39.0f}}, // (7 + 0.5) / 40
        {"id = { index = 7 }", 40, {7, 7.0f / 39.0f}},
        {"id = { index = 0 }", 1, {0, 0.0f}},
        {"id = { index = 7 }", std::nullopt, {7, 0.0f}},
        {"id = { index = 7, texture_row = 0.25 }", std::nullopt, {7, 0.25f}},
        {"id = [7, 0.25]", 40, {7, 7.0f / 39.0f}},
    };
    for (const Case& c : cases) {
        ReadLimits limits;
        limits.colormap_count = c.count;
        EXPECT_EQ(testing::read_key(c.text, "id", [&](const TomlValue& v) { return colormap_id_from_toml(v, limits); }),
                  c.id)
            << c.text;
    }
}

} // namespace
} // namespace quorlith::project_file

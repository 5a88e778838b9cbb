// A layer is drawn only through a range its data gave: before its statistics come, the map
// shows its background where the layer will be, never the layer in a stand-in range.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/tiny_tiff.h"
#include "gui/widgets.h"
#include "types/map_types/colormap_range.h"

namespace quorlith {
namespace {

using testing::AppFixture;
using testing::Rgba;

constexpr float kSide = gui::kSidePanelDefaultWidth;
constexpr float kLow = 630.157f, kHigh = 1223.046f;

// A ramp from kLow (at the origin) to kHigh (at the far corner) over [0, 1024]^2 map units. Its
// tiles of level 1 and coarser, which the statistics of its output count, are held back until
// released, while the finer tiles of the view load at once: as on a large grid without
// overviews, where a coarse tile reads the whole grid. (Shown at level -1, so that no tile of
// level 0 is ever resident, from which the render queue would mipmap the held-back ones.)
class HeldBackRamp final : public TileSource {
public:
    static constexpr double kSize = 1024.0;
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> fine_tiles = std::make_shared<std::atomic<int>>(0);

    std::string_view name() const override { return "HeldBackRamp"; }
    std::span<const SlotDescriptor> outputs() const override { return kOutputs; }
    void compute(const TileRequest& request, ComputeSteps& steps) const override {
        steps.push_back(CpuStep{step(request)});
    }
    std::optional<Extent> extent() const override { return Extent{0.0, 0.0, kSize, kSize}; }
    std::optional<LevelRange> level_range() const override { return LevelRange{-4, 4}; }
    std::optional<ValueRange> value_range(const SlotId&) const override { return std::nullopt; }
    std::uint64_t source_hash() const override { return 0x5eedf00d; }

private:
    static constexpr SlotDescriptor kOutputs[] = {{"Float", TileDataKind::Float}};

    CpuStepFn step(TileRequest r) const {
        return [r, released = released, fine = fine_tiles](const CancelFlag&) -> CpuResult {
            if (r.level >= 1 && !released->load()) return RetryStep{HeldBackRamp::held(r, released, fine)};
            return ramp_tile(r, fine);
        };
    }
    static CpuStepFn held(TileRequest r, std::shared_ptr<std::atomic<bool>> released,
                          std::shared_ptr<std::atomic<int>> fine) {
        return [r, released, fine](const CancelFlag&) -> CpuResult {
            if (!released->load()) return RetryStep{held(r, released, fine)};
            return ramp_tile(r, fine);
        };
    }
    static CpuResult ramp_tile(TileRequest r, const std::shared_ptr<std::atomic<int>>& fine) {
        const double s = std::ldexp(1.0, r.level);
        TileData tile = TileData::nan();
        for (int row = 0; row < 256; ++row)
            for (int col = 0; col < 256; ++col) {
                const double x = (256.0 * r.x + col + 0.5) * s, y = (256.0 * r.y + row + 0.5) * s;
                if (x < 0 || y < 0 || x > kSize || y > kSize) continue;
                tile.floats()[static_cast<std::size_t>(row) * 256 + col] =
                    static_cast<float>(kLow + (kHigh - kLow) * (x + y) / (2.0 * kSize));
            }
        if (r.level < 1) ++*fine;
        return tile;
    }
};

class LayerRangeTest : public AppFixture {
protected:
    LayerRangeTest() { close_about_window(); }

    // Pixels of the map area right of the side panel, below the map window's title.
    std::vector<Rgba> map_pixels() const {
        std::vector<Rgba> out;
        for (int y = 200; y < kHeight - 60; y += 3)
            for (int x = static_cast<int>(kSide) + 40; x < kWidth - 20; x += 3) out.push_back(harness.pixel(x, y));
        return out;
    }
    // Pixels that are not the map's grey background.
    static int coloured(const std::vector<Rgba>& pixels) {
        int n = 0;
        for (const Rgba& p : pixels) n += std::abs(p.r - 128) > 6 || std::abs(p.g - 128) > 6 || std::abs(p.b - 128) > 6;
        return n;
    }
    // Tiles the map maker left for the paint callbacks to draw of a layer, and through what range.
    struct Planned {
        int tiles = 0;
        std::optional<ColormapSettings::Range> range;
    };
    Planned planned(std::uint64_t layer_id) {
        Planned out;
        auto tables = state().map_area_tables->lock();
        for (const auto& [window, layers] : tables->area_layers)
            for (const LayerTiles& tiles : layers)
                if (tiles.layer.id == layer_id) {
                    for (const TileInstance& t : tiles.instances) out.tiles += t.atlas_layer != 0;
                    if (tiles.layer.colormap) out.range = tiles.layer.colormap->range;
                }
        return out;
    }
    // The start map with only `layer` on it, shown at zoom -1 (tiles of level -1) around (x, y).
    MapInstance& show_only(RenderLayer layer, double x, double y) {
        MapInstance& map = state().maps.begin()->second;
        map.layers.clear();
        map.layers.push_back(std::move(layer));
        state().zoom_request = {};
        state().view.animate_to(x, y, -1.0);
        return map;
    }
};

// The fault this guards against: tiles of the view drawn through the new layer's stand-in range
// (0, 1) for as long as its statistics take, a flat dark blue that looks like a finished picture.
TEST_F(LayerRangeTest, ANewLayerIsDrawnOnlyOnceItsStatisticsGiveItsRange) {
    auto ramp = std::make_shared<HeldBackRamp>();
    const auto released = ramp->released;
    const auto fine_tiles = ramp->fine_tiles;
    SlotId output;
    {
        auto graph = state().compositor->graph()->lock();
        output = *graph->get_source(graph->add_source(ramp)).output_slot(0);
    }
    RenderLayer layer;
    layer.id = next_render_layer_id();
    layer.name = "Ramp";
    layer.output = output;
    layer.layer_type = TileDataKind::Float;
    layer.colormap = ColormapSettings::default_preset(state().colormaps->set.names);
    start_range(layer, state().compositor->get_value_range(output));
    ASSERT_TRUE(awaits_range(layer)) << "the ramp declares no range";
    const ColormapSettings::Range stand_in = layer.colormap->range;
    const RenderLayer& shown = show_only(layer, 512.0, 512.0).layers.at(0);

    // Every frame: whatever the map maker leaves to draw of the layer goes through a range of its data.
    int drawn_in_stand_in = 0;
    const auto frame_checked = [&] {
        frame();
        const Planned p = planned(shown.id);
        drawn_in_stand_in += p.tiles > 0 && p.range == stand_in;
    };
    // The tiles of the view load, the statistics' tiles do not.
    for (int i = 0; i < 600 && *fine_tiles < 4; ++i) frame_checked();
    int seen = -1;
    for (int i = 0; i < 600 && seen != *fine_tiles; ++i) {
        seen = *fine_tiles;
        for (int k = 0; k < 10; ++k) frame_checked();
    }
    ASSERT_GE(*fine_tiles, 4);
    EXPECT_TRUE(io.repaint) << "frames go on while the statistics are awaited";
    EXPECT_TRUE(awaits_range(shown));
    EXPECT_EQ(coloured(map_pixels()), 0) << "the map shows only its background until the range is known";
    EXPECT_EQ(drawn_in_stand_in, 0);

    // The statistics come: the layer is drawn once, through the ramp's own range, and the picture
    // settles without further input.
    released->store(true);
    int drawn_frames = 0;
    FramePacer pacer;
    pacer.input();
    while (pacer.wants_frame() && drawn_frames < 3000) {
        frame_checked();
        pacer.drawn(io.repaint, picture());
        ++drawn_frames;
    }
    ASSERT_LT(drawn_frames, 3000) << "the picture never settled";
    EXPECT_EQ(drawn_in_stand_in, 0);
    EXPECT_FALSE(awaits_range(shown));
    const ColormapSettings::Range range = shown.colormap->range;
    EXPECT_GT(range.start, kLow);
    EXPECT_LT(range.end, kHigh);
    EXPECT_LT(range.start, range.end);
    const std::vector<Rgba> pixels = map_pixels();
    EXPECT_GT(coloured(pixels), static_cast<int>(pixels.size()) * 9 / 10);
    // The ramp, not a flat colour: light "Blues" at its low corner, dark at its high one.
    int light = 0, dark = 0;
    for (const Rgba& p : pixels) {
        light += p.r > 180;
        dark += p.r < 60;
    }
    EXPECT_GT(light, 100);
    EXPECT_GT(dark, 100);
}

// What a new grid layer starts on: a grid whose file states its value range (sample-value tags) is
// drawn from its first tile on through that range; one without waits for its statistics; one
// whose every sample is nodata never gets a range, shows the background and lets the frames stop.
TEST_F(LayerRangeTest, ANewGridLayerStartsOnTheRangeItsFileStatesElseWaitsForItsStatistics) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("quorlith layer range " + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    std::vector<float> ramp(64 * 64), nodata(64 * 64, std::nanf(""));
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 100.0f + static_cast<float>(i % 64 + i / 64) * 1.5f;
    struct Case {
        const char* name;
        const std::vector<float>* pixels;
        std::vector<testing::TinyTag> tags;
        bool waits;                                     // right after the drop
        std::optional<ColormapSettings::Range> started; // the range it starts on, if it does not wait
        bool ranged;                                    // once settled: a range from its data
    };
    const auto sample_value_tags = [](double min, double max) {
        return std::vector{testing::tiff_doubles(340, {min}), testing::tiff_doubles(341, {max})};
    };
    const Case cases[] = {
        {"sample-value tags", &ramp, sample_value_tags(90.0, 300.0), false, ColormapSettings::Range{90.0f, 300.0f},
         true},
        {"no tags", &ramp, {}, true, std::nullopt, true},
        {"a tag of inf", &ramp, sample_value_tags(90.0, INFINITY), true, std::nullopt, true},
        {"all nodata", &nodata, {}, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tags = testing::tiny_georef(1000.0, 2640.0, 10.0);
        tags.insert(tags.end(), c.tags.begin(), c.tags.end());
        const auto path = dir / (std::string(c.name) + ".tif");
        testing::write_tiny_tiff(path.string(), {{64, 64, *c.pixels, tags}});
        harness.drop_files({path});
        frame();
        // The dropped grid's map is the last; only it is shown.
        MapInstance& map = state().maps.rbegin()->second;
        for (auto& [id, m] : state().maps) m.visible = &m == &map;
        ASSERT_EQ(map.layers.size(), 1u);
        const RenderLayer& layer = map.layers[0];
        EXPECT_EQ(awaits_range(layer), c.waits);
        if (c.started) {
            EXPECT_EQ(layer.colormap->range, *c.started);
        }

        bool drawn_in_stand_in = false;
        FramePacer pacer;
        pacer.input();
        int drawn_frames = 0;
        while (pacer.wants_frame() && drawn_frames < 3000) {
            frame();
            const Planned p = planned(layer.id);
            drawn_in_stand_in = drawn_in_stand_in || (p.tiles > 0 && p.range == ColormapSettings::Range{0.0f, 1.0f});
            pacer.drawn(io.repaint, picture());
            ++drawn_frames;
        }
        EXPECT_LT(drawn_frames, 3000) << "the frames never stopped";
        EXPECT_FALSE(drawn_in_stand_in);
        EXPECT_EQ(awaits_range(layer), !c.ranged);
        const int shown = coloured(map_pixels());
        if (c.ranged) {
            EXPECT_GT(layer.colormap->range.start, 99.0f);
            EXPECT_LT(layer.colormap->range.end, 290.0f);
            EXPECT_GT(shown, 1000);
        } else {
            EXPECT_EQ(shown, 0);
        }
        // Resting: a frame drawn anyway (the window was exposed) asks for no more.
        frame();
        EXPECT_FALSE(io.repaint);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace
} // namespace quorlith

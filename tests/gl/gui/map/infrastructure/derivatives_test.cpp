/*
 * Checks the hillshade, slope and aspect, and fast TPI derivative kinds on a real compositor
 * against CPU references. Each test adds an input source to the compositor's graph and builds a
 * derivative from it by kind name. It then runs request and compute passes until the derivative
 * tile is resident and downloads it from the atlas. Expected values come from reference functions
 * run over a 768 x 768 grid of the 3 x 3 input tiles around the requested tile. That grid is why
 * every reference is read at 256 + i, 256 + j.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support/tiled_grid.h"
#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/derivatives.h"
#include "gui/map/infrastructure/sources/hillshade_shader.h"
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"
#include "gui/map/infrastructure/sources/slope_angle_shader.h"
#include "gui/map/infrastructure/sources/tpi_shader.h"
#include "support/derivatives_reference.h"

namespace quorlith {
namespace {

using testing::compare_tile;
using testing::Grid;

// A height field given as a function of map coordinates, sampled at pixel
// centres by CPU steps at whatever level is asked for.
class FunctionSource final : public TileSource {
public:
    using Field = std::function<float(double, double)>;
    explicit FunctionSource(Field f) : field_(std::move(f)) {}
    std::string_view name() const override { return "FunctionSource"; }
    void compute(const TileRequest& request, ComputeSteps& steps) const override {
        // The step captures copies of the field and the tile coordinate, not the source, and it
        // ignores the cancel flag.
        steps.emplace_back(CpuStep{[f = field_, t = request.coord()](const CancelFlag&) -> CpuResult {
            TileData out = TileData::filled(0.0f);
            // One pixel at level L spans 2^L map units: with t.level = 1 and t.x = 3, pixel i = 0
            // samples x = (768 + 0.5) * 2 = 1537.
            const double s = std::pow(2.0, t.level);
            auto v = out.floats();
            // Row-major: sample (i, j) is stored at 256 * j + i.
            for (int j = 0; j < 256; ++j)
                for (int i = 0; i < 256; ++i)
                    v[256 * j + i] = f((256.0 * t.x + i + 0.5) * s, (256.0 * t.y + j + 0.5) * s);
            return out;
        }});
    }
    // A fixed hash that does not depend on the field, so FunctionSources with different fields
    // report the same value.
    std::uint64_t source_hash() const override { return 99; }

private:
    Field field_;
};

// The 768 x 768 samples of the 3 x 3 tiles around `centre`, as the GPU step sees them.
Grid block_grid(TileCoord centre, const std::function<float(int, int, int, int)>& sample_of_tile) {
    Grid g(768, 768);
    for (int ty = 0; ty < 3; ++ty)
        for (int tx = 0; tx < 3; ++tx)
            for (int j = 0; j < 256; ++j)
                for (int i = 0; i < 256; ++i)
                    g(256 * tx + i, 256 * ty + j) = sample_of_tile(centre.x - 1 + tx, centre.y - 1 + ty, i, j);
    return g;
}

// Samples the field at the same pixel centres as FunctionSource, so the reference sees exactly
// what the CPU step wrote for each neighbour tile.
Grid field_grid(TileCoord centre, const FunctionSource::Field& f) {
    const double s = std::pow(2.0, centre.level);
    return block_grid(centre, [&](int x, int y, int i, int j) {
        return f((256.0 * x + i + 0.5) * s, (256.0 * y + j + 0.5) * s);
    });
}

// A real compositor on the headless context with a small atlas. The queue's clock
// stands still, so no request times out however slow llvmpipe is; the cache keeps
// real time, since its eviction order needs distinct ages.
class DerivativePipeline : public ::testing::Test {
protected:
    void SetUp() override {
        // The context is installed before the compositor exists; create is handed it through
        // require_gl_context.
        gl::set_gl_context(std::make_shared<gl::GlContext>());
        CompositorOptions options;
        options.tile_cache.layer_cap = 64;
        options.render_queue.clock = clock_;
        options.render_queue.pool_threads = 2;
        // The graph starts empty; tests add their sources afterwards through add.
        compositor_ = Compositor::create(Graph{}, gl::require_gl_context(), 0, options);
    }

    // The graph lock is held only for this statement.
    SourceId add(std::shared_ptr<TileSource> node) { return compositor_->graph()->lock()->add_source(std::move(node)); }

    // Looks the kind up by display name and builds it on the compositor's graph with the one input
    // slot; an unknown name throws.
    DerivativeGraph create(std::string_view kind_name, const SlotId& input) {
        for (const auto& kind : derivative_kinds())
            if (kind->name() == kind_name) return kind->create(*compositor_->graph(), std::span(&input, 1));
        throw std::runtime_error("unknown kind");
    }

    // The reference outlives the lock, which is released when the statement ends.
    TileSource& node(SourceId id) { return compositor_->graph()->lock()->get_source(id); }

    // Frames of request and compute passes until the tile is resident; its values.
    std::optional<std::vector<float>> run_until_resident(const TileRequest& request, int max_frames = 400) {
        // Each frame locks the graph before the queue and runs one compute step only on a miss.
        // The 1 ms sleep gives the pool threads time for CPU steps, and max_frames bounds a tile
        // that never arrives.
        for (int frame = 0; frame < max_frames; ++frame) {
            std::optional<ResolvedTile> hit;
            {
                auto graph = compositor_->graph()->lock();
                auto queue = compositor_->render_queue()->lock();
                hit = queue->request_tile(request, *graph);
                if (!hit) queue->do_compute_step(*graph);
            }
            // The download runs after both locks are dropped and takes only the cache lock.
            if (hit) return download(*hit);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }

    // Resident without running a single further step.
    std::optional<std::vector<float>> resident_now(const TileRequest& request) {
        std::optional<ResolvedTile> hit;
        {
            auto graph = compositor_->graph()->lock();
            auto queue = compositor_->render_queue()->lock();
            // A miss may queue work but runs no step, so a hit shows the tile was already written.
            hit = queue->request_tile(request, *graph);
        }
        if (!hit) return std::nullopt;
        return download(*hit);
    }

    std::vector<float> download(const ResolvedTile& tile) {
        std::vector<float> values(kTileSamples);
        compositor_->tile_cache()->lock()->download_data(
            AtlasSlot{tile.layer}, std::span(reinterpret_cast<std::uint32_t*>(values.data()), values.size()));
        return values;
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<Compositor> compositor_;
};

// The start-up picture: the logo as node 0 and its hillshade as node 1.
TEST_F(DerivativePipeline, HillshadeOfTheLogoMatchesTheReference) {
    const Extent extent{0, 0, 256, 256};
    const SourceId logo = add(std::make_shared<QuorlithLogoSource>(extent));
    const DerivativeGraph hill = create("Hillshade", *node(logo).output_slot(0));
    // The logo was added first, so the hillshade node is expected to be node 1.
    ASSERT_EQ(hill.output.source_id, SourceId{1});
    node(hill.output.source_id).set_parameter("Azimuth", 315.0f);
    node(hill.output.source_id).set_parameter("Elevation", 30.0f);
    // The same azimuth and elevation as the parameters above, so the reference lights the terrain
    // the same way.
    const auto light = hillshade_light_dir(315.0f, 30.0f);

    // Coarse first: a level whose four children are resident would be mipmapped instead.
    for (const TileCoord tile : {TileCoord{1, 0, 0}, TileCoord{0, 0, 0}, TileCoord{-1, 1, 0}}) {
        SCOPED_TRACE(::testing::Message() << "tile " << tile.level << "/" << tile.x << "/" << tile.y);
        const auto got = run_until_resident(TileRequest{hill.output, tile.level, tile.x, tile.y});
        ASSERT_TRUE(got) << "the hillshade tile never became resident";
        // Neighbours of the logo can come back without data; they become NaN in the grid, and the
        // reference sees them as no data.
        std::map<std::pair<int, int>, std::optional<TileData>> logo_tiles;
        for (int y = tile.y - 1; y <= tile.y + 1; ++y)
            for (int x = tile.x - 1; x <= tile.x + 1; ++x)
                logo_tiles[{x, y}] = compute_logo_tile(extent, {tile.level, x, y});
        const Grid dem = block_grid(tile, [&](int x, int y, int i, int j) {
            const auto& t = logo_tiles.at({x, y});
            return t ? t->at(i, j) : std::numeric_limits<float>::quiet_NaN();
        });
        // The level-dependent scale is passed to the reference for each tile's own level.
        const float scale = derivative_unit_scale(tile.level);
        const auto c = compare_tile(*got, [&](int i, int j) {
            return testing::reference_hillshade(dem, 256 + i, 256 + j, light, scale);
        }, 2e-6);
        EXPECT_EQ(c.mismatches, 0) << c.first << " worst " << c.worst;
    }
}

float wavy_field(double x, double y) {
    // A hole of no data, so the one-sided differences and NaN outputs take part too.
    if ((x - 300) * (x - 300) + (y + 90) * (y + 90) < 40.0 * 40.0) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(40.0 * std::sin(x / 37.0) * std::cos(y / 53.0) + 0.3 * x);
}

TEST_F(DerivativePipeline, SlopeAndAspectComeFromOneStep) {
    const SourceId grid = add(std::make_shared<FunctionSource>(wavy_field));
    const DerivativeGraph slope = create("Slope Angle", *node(grid).output_slot(0));
    const DerivativeGraph aspect = create("Aspect", *node(grid).output_slot(0));
    ASSERT_NE(slope.output.source_id, aspect.output.source_id);

    // This tile covers map x 1 to 511 and y -511 to -1 at 2 units per pixel, so the hole centred
    // at (300, -90) lies inside it.
    const TileCoord tile{1, 0, -1};
    const auto got_slope = run_until_resident(TileRequest{slope.output, tile.level, tile.x, tile.y});
    ASSERT_TRUE(got_slope);
    // The same node's other output was written by the same dispatch.
    const SlotId same_node_aspect{slope.output.source_id, "Aspect", TileDataKind::Float};
    const auto got_aspect = resident_now(TileRequest{same_node_aspect, tile.level, tile.x, tile.y});
    ASSERT_TRUE(got_aspect) << "the aspect tile was not written with the slope";

    const Grid dem = field_grid(tile, wavy_field);
    const float scale = derivative_unit_scale(tile.level);
    auto ref = [&](int i, int j) {
        return testing::reference_slope_aspect(dem, 256 + i, 256 + j, scale, kFlatAspect);
    };
    const auto s = compare_tile(*got_slope, [&](int i, int j) { return ref(i, j).slope; }, 2e-3);
    EXPECT_EQ(s.mismatches, 0) << s.first;
    const auto a = compare_tile(*got_aspect, [&](int i, int j) { return ref(i, j).aspect; }, 2e-3, 360.0);
    EXPECT_EQ(a.mismatches, 0) << a.first;
    // At least one NaN output shows that the hole reached the result.
    EXPECT_GT(std::count_if(got_slope->begin(), got_slope->end(), [](float v) { return std::isnan(v); }), 0);

    // The "Aspect" kind's own node computes the same values.
    const auto other = run_until_resident(TileRequest{aspect.output, tile.level, tile.x, tile.y});
    ASSERT_TRUE(other);
    const auto a2 = compare_tile(*other, [&](int i, int j) { return ref(i, j).aspect; }, 2e-3, 360.0);
    EXPECT_EQ(a2.mismatches, 0) << a2.first;
}

TEST_F(DerivativePipeline, FastTpiReadsTheCoarserLevelsOfItsInput) {
    const SourceId grid = add(std::make_shared<FunctionSource>(wavy_field));
    const DerivativeGraph tpi = create("Fast TPI", *node(grid).output_slot(0));
    struct Case {
        const char* what;
        TileCoord tile;
        float resolution;
    };
    // Resolution 1 is below what the dialogs offer; it is used as 3. Levels 1 and 4
    // come before 0 and 3, so no input tile finds its four children resident and
    // is mipmapped rather than sampled.
    const Case cases[] = {{"resolution below the range", {1, -1, 0}, 1.0f}, {"defaults", {0, 1, -1}, 5.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileSource& n = node(tpi.output.source_id);
        n.set_parameter("Resolution", c.resolution);
        // The 1 and 10 here reappear below as 1.0 / si and 10.0 / so, scaled to the pixel size of
        // the inner and outer levels.
        const TpiStepPlan plan = plan_tpi_step(c.tile, 1.0f, 10.0f, c.resolution);
        // The test needs two distinct levels, so the inner and outer grids differ.
        ASSERT_NE(plan.inner.level, plan.outer.level);
        const auto got = run_until_resident(TileRequest{tpi.output, c.tile.level, c.tile.x, c.tile.y});
        ASSERT_TRUE(got);

        const Grid inner = field_grid(plan.inner, wavy_field);
        const Grid outer = field_grid(plan.outer, wavy_field);
        const double s0 = std::pow(2.0, c.tile.level);
        const double si = std::pow(2.0, plan.inner.level), so = std::pow(2.0, plan.outer.level);
        const auto cmp = compare_tile(*got, [&](int i, int j) {
            const double mx = (256.0 * c.tile.x + i + 0.5) * s0, my = (256.0 * c.tile.y + j + 0.5) * s0;
            // Turns a map coordinate into a position in that level's 768-wide grid: m = 1, units =
            // 2 and first_tile = -1 give 0.5 - 0.5 + 256 = 256, the first column of the centre
            // tile.
            auto pos = [](double m, double units, int first_tile) { return m / units - 0.5 - 256.0 * first_tile; };
            return testing::reference_tpi(inner, pos(mx, si, plan.inner.x - 1), pos(my, si, plan.inner.y - 1),
                                          1.0 / si, outer, pos(mx, so, plan.outer.x - 1),
                                          pos(my, so, plan.outer.y - 1), 10.0 / so, static_cast<int>(plan.resolution));
        }, 1e-3);
        EXPECT_EQ(cmp.mismatches, 0) << cmp.first << " worst " << cmp.worst;
    }
}

} // namespace
} // namespace quorlith

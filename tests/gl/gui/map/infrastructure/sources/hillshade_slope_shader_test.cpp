/*
 * Tests the hillshade and slope/aspect shaders against CPU references computed over a whole tiled
 * grid, against a one-pixel-per-invocation variant of themselves, and on hand-made surfaces with
 * known answers. Each test uploads a TiledGrid to a TestAtlas and dispatches the shader for one
 * tile with that tile's 3 x 3 block of layers. It then downloads the output layer, plus a second
 * layer for aspect, and compares it per pixel. compare_tile is used for tolerances and memcmp for
 * exact bits. SmallScene bundles the setup for the checks at pixel (100, 100) of the centre tile.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <limits>
#include <numbers>

#include "support/nine_loads_form.h"
#include "support/tiled_grid.h"
#include "gui/map/infrastructure/sources/hillshade_shader.h"
#include "gui/map/infrastructure/sources/slope_angle_shader.h"

namespace quorlith {
namespace {

using testing::compare_tile;
using testing::ComputeRunner;
using testing::TestAtlas;
using testing::TiledGrid;
using testing::with_nine_loads_per_pixel;

// Used both to punch holes in height grids and as the expected value where a result must be NaN.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

struct RandomCase {
    const char* name;
    int level;
    // Passed to fill_random as the share of samples turned into holes.
    double nan_fraction;
    float azimuth;
    float elevation;
};

// Every tile of a 3 x 3 tile grid, its outer tiles next to missing (NaN)
// neighbours, must equal the reference computed on the whole grid: no seams.
constexpr RandomCase kRandomCases[] = {
    {"level 0, no holes", 0, 0.0, 315.0f, 45.0f},
    {"level 3, sparse holes", 3, 0.05, 30.0f, 60.0f},
    {"level -2, dense holes", -2, 0.45, 200.0f, 20.0f},
};

TEST(HillshadeShader, EveryTileMatchesTheReferenceOnTheWholeGrid) {
    ComputeRunner runner(hillshade_shader_source, sizeof(HillshadeArgs));
    for (const RandomCase& rc : kRandomCases) {
        SCOPED_TRACE(rc.name);
        TestAtlas atlas(12);
        // Covers tiles -1..1 in x and 2..4 in y, so every tile at the border has neighbours
        // outside the uploaded grid.
        TiledGrid g(rc.level, -1, 2, 3, 3);
        g.fill_random(7, 0.0f, 40.0f, rc.nan_fraction);
        int next = 1;
        g.upload(atlas, next);
        const auto light = hillshade_light_dir(rc.azimuth, rc.elevation);
        // The reference gets the same per-level derivative scale as the shader, so both express
        // gradients in the same units.
        const float scale = derivative_unit_scale(rc.level);
        for (int y = g.ty0; y < g.ty0 + g.nty; ++y)
            for (int x = g.tx0; x < g.tx0 + g.ntx; ++x) {
                // The layers of tile (x, y) and its eight neighbours, which the shader reads
                // across tile edges.
                const auto block = g.block(x, y);
                runner.dispatch(atlas, make_hillshade_args(light, rc.level, next, block));
                // gx and gy turn a tile pixel into a whole-grid index, so the reference reads
                // across tile seams directly.
                const auto c = compare_tile(atlas.download(next), [&](int i, int j) {
                    return testing::reference_hillshade(g.grid, g.gx(x, i), g.gy(y, j), light, scale);
                }, 2e-6);
                EXPECT_EQ(c.mismatches, 0) << "tile " << x << "," << y << ": " << c.first;
            }
    }
}

TEST(SlopeAngleShader, EveryTileMatchesTheReferenceOnTheWholeGrid) {
    ComputeRunner runner(slope_angle_shader_source, sizeof(SlopeAngleArgs));
    for (const RandomCase& rc : kRandomCases) {
        SCOPED_TRACE(rc.name);
        TestAtlas atlas(13);
        TiledGrid g(rc.level, 4, -3, 3, 3);
        g.fill_random(11, -50.0f, 50.0f, rc.nan_fraction);
        int next = 1;
        g.upload(atlas, next);
        const float scale = derivative_unit_scale(rc.level);
        for (int y = g.ty0; y < g.ty0 + g.nty; ++y)
            for (int x = g.tx0; x < g.tx0 + g.ntx; ++x) {
                runner.dispatch(atlas, make_slope_angle_args(rc.level, next, next + 1, g.block(x, y)));
                auto ref = [&](int i, int j) {
                    // kFlatAspect is passed so the reference gives flat cells the same aspect the
                    // shader writes.
                    return testing::reference_slope_aspect(g.grid, g.gx(x, i), g.gy(y, j), scale, kFlatAspect);
                };
                const auto slope = compare_tile(atlas.download(next), [&](int i, int j) { return ref(i, j).slope; }, 2e-3);
                EXPECT_EQ(slope.mismatches, 0) << "slope of tile " << x << "," << y << ": " << slope.first << " worst " << slope.worst;
                const auto aspect =
                    compare_tile(atlas.download(next + 1), [&](int i, int j) { return ref(i, j).aspect; }, 2e-3, 360.0);
                EXPECT_EQ(aspect.mismatches, 0) << "aspect of tile " << x << "," << y << ": " << aspect.first;
            }
    }
}

// Each invocation slides a window down a column of pixels. The same shader with one pixel per
// invocation and nine image loads must give the very same bits, NaNs included, in every tile of
// a grid with holes (column ends, tile edges, missing neighbour tiles).
TEST(DerivativeShaders, SlidingWindowGivesTheBitsOfNineLoads) {
    TestAtlas atlas(14);
    TiledGrid g(1, 0, 0, 3, 3);
    g.fill_random(19, 100.0f, 180.0f, 0.2);
    int next = 1;
    g.upload(atlas, next);
    // The first free layer after upload; every dispatch below writes there, so each output is
    // downloaded before the next dispatch overwrites it.
    const int out = next;
    struct Program {
        const char* name;
        std::string_view source;
        std::size_t args_size;
    };
    const Program programs[] = {{"hillshade", hillshade_shader_source, sizeof(HillshadeArgs)},
                                {"slope and aspect", slope_angle_shader_source, sizeof(SlopeAngleArgs)}};
    for (const Program& prog : programs) {
        SCOPED_TRACE(prog.name);
        // Rewrites the shader source into the form that reads all nine samples with image loads
        // for each pixel.
        const std::string per_pixel = with_nine_loads_per_pixel(prog.source);
        ComputeRunner windowed(prog.source, prog.args_size);
        ComputeRunner loads(per_pixel, prog.args_size);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                // Index 0 holds the windowed results and index 1 the nine-load results; each holds
                // one layer for hillshade, two for slope and aspect.
                std::vector<std::vector<float>> got[2];
                for (int k = 0; k < 2; ++k) {
                    ComputeRunner& runner = k == 0 ? windowed : loads;
                    if (prog.args_size == sizeof(HillshadeArgs))
                        runner.dispatch(atlas, make_hillshade_args(hillshade_light_dir(315.0f, 45.0f), 1, out, g.block(x, y)));
                    else
                        runner.dispatch(atlas, make_slope_angle_args(1, out, out + 1, g.block(x, y)));
                    got[k].push_back(atlas.download(out));
                    if (prog.args_size == sizeof(SlopeAngleArgs)) got[k].push_back(atlas.download(out + 1));
                }
                for (std::size_t layer = 0; layer < got[0].size(); ++layer) {
                    ASSERT_EQ(got[0][layer].size(), got[1][layer].size());
                    // Bytes are compared rather than values, so NaN outputs must match in bit
                    // pattern and a NaN never counts as unequal to itself.
                    EXPECT_EQ(std::memcmp(got[0][layer].data(), got[1][layer].data(), got[0][layer].size() * sizeof(float)), 0)
                        << "tile " << x << "," << y << ", output " << layer;
                }
            }
    }
}

// One tile of level `level` whose 3 x 3 neighbourhood is filled from f(map x, map y),
// with optional NaN holes around pixel (100, 100) of the centre tile; returns the
// dispatched layer's values.
struct SmallScene {
    TestAtlas atlas{12};
    TiledGrid grid;
    int out = 0;
    SmallScene(int level, const std::function<float(double, double)>& f,
               std::initializer_list<std::pair<int, int>> holes = {})
        : grid(level, -1, -1, 3, 3) {
        grid.fill(f);
        // Hole offsets are relative to pixel (100, 100) of the centre tile.
        for (auto [dx, dy] : holes) grid.grid(256 + 100 + dx, 256 + 100 + dy) = kNan;
        // upload advances `out` to the first free layer, which becomes the output layer.
        out = 1;
        grid.upload(atlas, out);
    }
};

TEST(HillshadeShader, ShadesKnownSurfaces) {
    struct Case {
        const char* name;
        std::function<float(double, double)> surface;
        float azimuth, elevation;
        std::initializer_list<std::pair<int, int>> holes;
        float expected_at_100; // expected value at pixel (100, 100)
        bool whole_tile;       // the same value is expected everywhere
    };
    const Case cases[] = {
        {"flat gives sin E", [](double, double) { return 7.0f; }, 10.0f, 30.0f, {}, 0.5f, true},
        {"flat under a zenith light gives 1", [](double, double) { return -3.0f; }, 0.0f, 90.0f, {}, 1.0f, true},
        {"a steep slope facing away is 0, not negative", [](double x, double) { return float(10 * x); }, 90.0f, 45.0f,
         {}, 0.0f, true},
        // z = x under a light from -x at 45 degrees faces it squarely: 1.
        {"own sample NaN still shaded", [](double x, double) { return float(x); }, 270.0f, 45.0f, {{0, 0}},
         1.0f, false},
        {"four NaN neighbours still shaded", [](double x, double) { return float(x); }, 270.0f, 45.0f,
         {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}, 1.0f, false},
        {"five NaN neighbours give NaN", [](double x, double) { return float(x); }, 270.0f, 45.0f,
         {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {0, 1}}, kNan, false},
    };
    ComputeRunner runner(hillshade_shader_source, sizeof(HillshadeArgs));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallScene scene(0, c.surface, c.holes);
        const auto light = hillshade_light_dir(c.azimuth, c.elevation);
        runner.dispatch(scene.atlas, make_hillshade_args(light, 0, scene.out, scene.grid.block(0, 0)));
        const auto tile = scene.atlas.download(scene.out);
        // A NaN expectation cannot use EXPECT_NEAR because NaN compares unequal to everything.
        if (std::isnan(c.expected_at_100)) {
            EXPECT_TRUE(std::isnan(tile[256 * 100 + 100]));
        } else {
            EXPECT_NEAR(tile[256 * 100 + 100], c.expected_at_100, 1e-6);
        }
        if (c.whole_tile) {
            // whole_tile cases are checked at every pixel, including those whose windows reach
            // into neighbour tiles.
            const auto cmp = compare_tile(tile, [&](int, int) { return c.expected_at_100; }, 1e-6);
            EXPECT_EQ(cmp.mismatches, 0) << cmp.first;
        }
    }
}

TEST(SlopeAngleShader, AnglesAndBearingsOfPlanes) {
    struct Case {
        const char* name;
        int level;
        std::function<float(double, double)> surface; // of map coordinates
        float slope, aspect;
        std::initializer_list<std::pair<int, int>> holes;
    };
    const float deg = 180.0f / std::numbers::pi_v<float>;
    const Case cases[] = {
        {"one unit per pixel along x at level 0 is 45 degrees, facing -x", 0,
         [](double x, double) { return float(x); }, 45.0f, 270.0f, {}},
        {"the same rise per pixel at level 3 is arctan(1/8)", 3, [](double x, double) { return float(x / 8); },
         std::atan(1.0f / 8.0f) * deg, 270.0f, {}},
        {"falling with x faces +x", 0, [](double x, double) { return float(-2 * x); }, std::atan(2.0f) * deg, 90.0f, {}},
        {"rising with y faces -y", 0, [](double, double y) { return float(0.5 * y); }, std::atan(0.5f) * deg, 180.0f, {}},
        {"falling with y faces +y (360)", 0, [](double, double y) { return float(-0.5 * y); }, std::atan(0.5f) * deg,
         360.0f, {}},
        {"flat ground has slope 0 and the fixed aspect", 0, [](double, double) { return 3.0f; }, 0.0f, kFlatAspect, {}},
        {"own sample NaN with eight neighbours is finite", 0, [](double x, double) { return float(x); }, 45.0f, 270.0f,
         {{0, 0}}},
        {"NaN on both sides of every row gives NaN in both", 0, [](double x, double) { return float(x); }, kNan, kNan,
         {{-1, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {1, 1}}},
    };
    ComputeRunner runner(slope_angle_shader_source, sizeof(SlopeAngleArgs));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallScene scene(c.level, c.surface, c.holes);
        runner.dispatch(scene.atlas, make_slope_angle_args(c.level, scene.out, scene.out + 1, scene.grid.block(0, 0)));
        const float slope = scene.atlas.download(scene.out)[256 * 100 + 100];
        const float aspect = scene.atlas.download(scene.out + 1)[256 * 100 + 100];
        if (std::isnan(c.slope)) {
            EXPECT_TRUE(std::isnan(slope));
            EXPECT_TRUE(std::isnan(aspect));
            // A NaN case has no numbers to compare, so the tolerance checks are skipped.
            continue;
        }
        EXPECT_NEAR(slope, c.slope, 2e-3);
        EXPECT_NEAR(aspect, c.aspect, 1e-3);
    }
}

} // namespace
} // namespace quorlith

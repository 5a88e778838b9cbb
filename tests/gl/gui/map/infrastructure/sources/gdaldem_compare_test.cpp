/*
 * Checks the hillshade and slope/aspect compute shaders against the gdaldem command-line tool on
 * smooth surfaces where both gradients agree. Each test fills a 3 x 3 tile grid from a Surface's
 * height function and uploads it to a test atlas. It then dispatches the shader for the centre
 * tile (1, -2) and writes the whole grid as an ASCII grid. gdaldem runs on that file, and the
 * centre 256 x 256 block of its output is compared pixel by pixel with the downloaded tile. SetUp
 * creates a temporary folder that gdaldem reads and writes, and TearDown deletes it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "support/tiled_grid.h"
#include "gui/map/infrastructure/sources/hillshade_shader.h"
#include "gui/map/infrastructure/sources/slope_angle_shader.h"
#include "support/ascii_grid.h"
#include "support/run_child.h"

namespace quorlith {
namespace {

using testing::ComputeRunner;
using testing::Grid;
using testing::TestAtlas;
using testing::TiledGrid;

// Surfaces on which our gradient (central differences averaged evenly over
// three rows) equals Horn's (weighted 1-2-1): planes, quadratics and sums of a
// function of x and one of y, whose row differences are at most linear across rows.
struct Surface {
    const char* name;
    // Tile level handed to TiledGrid and the shader arguments; it sets the map units per pixel the
    // heights are sampled at.
    int level;
    std::function<float(double, double)> z; // of map coordinates
};

// The level-2 case repeats the sine-plus-cosine surface with longer periods and larger amplitudes.
const Surface kSurfaces[] = {
    {"plane", 0, [](double x, double y) { return float(0.3 * x - 0.2 * y + 40.0); }},
    {"quadratic", 0,
     [](double x, double y) { return float(0.002 * (x - 100) * (x - 100) + 0.001 * x * y - 0.003 * (y - 50) * (y - 50)); }},
    {"sin x + cos y", 0, [](double x, double y) { return float(20 * std::sin(x / 15) + 15 * std::cos(y / 20)); }},
    {"sin x + cos y at level 2", 2, [](double x, double y) { return float(60 * std::sin(x / 50) + 45 * std::cos(y / 70)); }},
};

class GdaldemComparison : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder with a space in its name: the tool gets it as one argument.
        dir_ = std::filesystem::temp_directory_path() / ("quorlith gdaldem " + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The 3 x 3 tile grid around tile (level, 1, -2) and the tool's output on it.
    Grid gdaldem(const TiledGrid& g, const std::vector<std::string>& mode_and_options) {
        // Both paths are fixed, so each call overwrites out.asc; the result is read back before
        // the next call.
        const std::string in = (dir_ / "dem.asc").string();
        const std::string out = (dir_ / "out.asc").string();
        const double cell = g.units_per_pixel();
        // The origin is the grid's first tile times 256 pixels times the cell size, so the tool's
        // cells line up with map coordinates; with ty0 = -3 and cell c the y origin is -768 c.
        testing::write_ascii_grid(in, g.grid, 256.0 * g.tx0 * cell, 256.0 * g.ty0 * cell, cell);
        // AAIGrid output is requested so read_ascii_grid can load the result; mode-specific
        // options follow the fixed arguments.
        std::vector<std::string> argv{"gdaldem", mode_and_options[0], "-q", in, out, "-of", "AAIGrid"};
        argv.insert(argv.end(), mode_and_options.begin() + 1, mode_and_options.end());
        const int status = testing::run_child(argv);
        // A failing run is recorded but the output is still read, so the comparison that follows
        // reports too.
        EXPECT_EQ(status, 0) << "gdaldem " << mode_and_options[0];
        return testing::read_ascii_grid(out);
    }

    std::filesystem::path dir_;
};

TEST_F(GdaldemComparison, HillshadeWithinOneGreyLevel) {
    ComputeRunner runner(hillshade_shader_source, sizeof(HillshadeArgs));
    for (const Surface& s : kSurfaces) {
        // Two light directions, so a wrong azimuth convention cannot pass by symmetry.
        for (auto [azimuth, elevation] : {std::pair{315.0f, 45.0f}, std::pair{120.0f, 30.0f}}) {
            SCOPED_TRACE(std::string(s.name) + ", azimuth " + std::to_string(azimuth));
            TestAtlas atlas(11);
            TiledGrid g(s.level, 0, -3, 3, 3);
            g.fill(s.z);
            int out = 1;
            // upload fills layers from `out` onward and leaves it at the first free layer, which
            // the shader then writes.
            g.upload(atlas, out);
            runner.dispatch(atlas, make_hillshade_args(hillshade_light_dir(azimuth, elevation), s.level, out,
                                                       g.block(1, -2)));
            const auto tile = atlas.download(out);
            const Grid ref = gdaldem(g, {"hillshade", "-az", std::to_string(azimuth), "-alt", std::to_string(elevation),
                                         "-z", "1", "-s", "1"});
            int compared = 0;
            for (int j = 0; j < 256; ++j)
                for (int i = 0; i < 256; ++i) {
                    // Maps the shader's 0..1 shade onto the tool's 1..255 grey range: 0 becomes 1,
                    // 0.5 becomes 128, 1 becomes 255.
                    const float grey = 1.0f + 254.0f * tile[256 * j + i];
                    // The centre tile starts 256 cells into the 768 x 768 grid on both axes.
                    const float expected = ref.at(256 + i, 256 + j);
                    // The tool writes nodata (read as NaN) only near its input's border, so every
                    // centre-tile cell must be defined.
                    ASSERT_FALSE(std::isnan(expected));
                    ASSERT_NEAR(grey, expected, 1.0f) << "pixel " << i << ", " << j;
                    ++compared;
                }
            // Guards against a loop that silently compared fewer pixels than the whole tile.
            EXPECT_EQ(compared, 256 * 256);
        }
    }
}

TEST_F(GdaldemComparison, SlopeInDegreesAndAspectModulo360) {
    ComputeRunner runner(slope_angle_shader_source, sizeof(SlopeAngleArgs));
    for (const Surface& s : kSurfaces) {
        SCOPED_TRACE(s.name);
        TestAtlas atlas(12);
        TiledGrid g(s.level, 0, -3, 3, 3);
        g.fill(s.z);
        int out = 1;
        g.upload(atlas, out);
        // Slope goes to layer `out` and aspect to `out + 1`.
        runner.dispatch(atlas, make_slope_angle_args(s.level, out, out + 1, g.block(1, -2)));
        const auto slope = atlas.download(out);
        const auto aspect = atlas.download(out + 1);
        const Grid ref_slope = gdaldem(g, {"slope", "-s", "1"});
        const Grid ref_aspect = gdaldem(g, {"aspect"});
        int aspects = 0;
        for (int j = 0; j < 256; ++j)
            for (int i = 0; i < 256; ++i) {
                const float expected_slope = ref_slope.at(256 + i, 256 + j);
                ASSERT_NEAR(slope[256 * j + i], expected_slope, 1e-3) << "slope at " << i << ", " << j;
                // Flat cells have no bearing (the tool writes nodata); nearly flat
                // ones turn on the last bits of the heights.
                const float expected_aspect = ref_aspect.at(256 + i, 256 + j);
                if (std::isnan(expected_aspect) || expected_slope < 0.05f) continue;
                // Circular distance: for 359.99 against 0.005, d is 359.985 and min(d, 360 - d) is
                // 0.015, which passes; it also lets the shader's 360 match the tool's 0.
                const double d = std::fmod(std::abs(double(aspect[256 * j + i]) - expected_aspect), 360.0);
                ASSERT_LT(std::min(d, 360.0 - d), 0.02) << "aspect at " << i << ", " << j << ": "
                                                         << aspect[256 * j + i] << " vs " << expected_aspect;
                ++aspects;
            }
        // At least 51200 of the 65536 cells must have had their aspect checked, so the skips above
        // cannot hide the whole tile.
        EXPECT_GT(aspects, 256 * 200);
    }
}

} // namespace
} // namespace quorlith

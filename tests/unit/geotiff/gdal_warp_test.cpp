/*
 * Compares tiles built by load_tile with gdalwarp reprojections of the same boxes into EPSG:25833.
 * For three grids in different source projections, it writes a 400 by 300 terrain with a nodata
 * hole and reads it back through GdalGridReader. A sample of tiles at two levels is then checked
 * sample by sample. Samples missing on only one side are allowed only near the edge of GDAL's
 * data. The counts of matched and edge samples must stay within set bounds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gdal_grid.h"
#include "test_files.h"

namespace quorlith {
namespace {

// A smooth terrain with a nodata hole.
double terrain(int c, int r) {
    // A disc of squared radius below 150 around column 120, row 90 has no data, giving both warps
    // an inner edge as well as the outer one.
    if ((c - 120) * (c - 120) + (r - 90) * (r - 90) < 150) return std::nan("");
    // Smooth in both directions, so the two bilinear results agree closely wherever both have
    // data.
    return 500.0 + 80.0 * std::sin(c * 0.05) * std::cos(r * 0.043) + 0.7 * c - 0.4 * r;
}

// Projection and north-up placement of one test grid: EPSG code, top-left corner and square pixel
// size in the grid's units.
struct Fixture {
    const char* name;
    std::uint32_t epsg;
    double left, top, pixel;
};

TileLoadParams params_for(const Fixture& f, int width, int height) {
    TileLoadParams p;
    p.project = default_project_projection();
    p.grid_projection = epsg_projection(f.epsg);
    // Builds the pixel-to-model matrix from pixel (0, 0) at (left, top) and the pixel size on both
    // axes. The loader gets the inverse.
    const auto m = std::get<Matrix4>(pixel_to_model({{0, 0, 0, f.left, f.top, 0}, {f.pixel, f.pixel, 0}, {}, false}));
    p.model_to_pixel = *inverse(m);
    p.size = {static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
    // The grid's border in project coordinates; the tile index ranges in the test are taken from
    // it.
    p.extent = border_extent(m, p.size.width, p.size.height, *p.grid_projection, p.project);
    // A fresh shared slot for each fixture, so every grid starts with no value range.
    p.value_range = std::make_shared<Guarded<std::optional<ValueRange>>>();
    return p;
}

// Whole tiles agree with gdalwarp -t_srs EPSG:25833 -r bilinear of the same box.
// Where only one side has data, the sample must lie within about a pixel of the
// edge of GDAL's data (GDAL also drops samples whose valid weight is below half).
TEST(GdalWarpComparison, TilesMatchGdalwarpBilinear) {
    testing::TempDir dir;
    constexpr int kWidth = 400, kHeight = 300;
    const Fixture fixtures[] = {
        {"utm33", 25833, 401234.5, 5801234.5, 10.0},
        {"utm32", 32632, 795000.0, 5804000.0, 10.0},
        {"laea", 3035, 4560000.0, 3270000.0, 12.5},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        const auto path = (dir / (std::string(f.name) + ".tif")).string();
        testing::write_float_grid(path, "EPSG:" + std::to_string(f.epsg), kWidth, kHeight, f.left, f.top, f.pixel,
                                  terrain);
        const auto params = params_for(f, kWidth, kHeight);
        testing::GdalGridReader reader(path);
        ASSERT_TRUE(reader.ok());
        for (std::int32_t level : {1, 3}) {
            // Tile edge length in project units at this level is 256 * 2^level: 512 at level 1 and
            // 2048 at level 3.
            const double size = 256.0 * std::ldexp(1.0, level);
            // Floor keeps negative coordinates rounding down, so the index ranges cover the whole
            // extent.
            const auto tx0 = static_cast<std::int32_t>(std::floor(params.extent.min_x / size));
            const auto tx1 = static_cast<std::int32_t>(std::floor(params.extent.max_x / size));
            const auto ty0 = static_cast<std::int32_t>(std::floor(params.extent.min_y / size));
            const auto ty1 = static_cast<std::int32_t>(std::floor(params.extent.max_y / size));
            // Radius in tile samples of one source pixel, plus one. At level 1 a sample spans 2
            // units, so a 10-unit pixel gives ceil(5)+1 = 6. At level 3 a sample spans 8, giving
            // ceil(1.25)+1 = 3.
            const int radius = static_cast<int>(std::ceil(f.pixel / (size / 256.0))) + 1;
            int compared = 0, edge = 0;
            // Steps of about a third of the range visit about four rows and columns of tiles
            // starting at the first; the step is at least 1 for narrow ranges.
            for (std::int32_t ty = ty0; ty <= ty1; ty += std::max(1, (ty1 - ty0) / 3)) {
                for (std::int32_t tx = tx0; tx <= tx1; tx += std::max(1, (tx1 - tx0) / 3)) {
                    auto ours = load_tile(params, {level, tx, ty}, reader, nullptr);
                    const TileData gdal = testing::gdal_warp_tile(path, "EPSG:25833", tx * size, ty * size,
                                                                  (tx + 1) * size, (ty + 1) * size);
                    // When the loader returns no tile data, the result must be an EmptyTile and
                    // gdalwarp must also find no data in that box.
                    if (!std::holds_alternative<TileData>(ours)) {
                        ASSERT_TRUE(std::holds_alternative<EmptyTile>(ours));
                        for (float v : gdal.floats()) ASSERT_TRUE(std::isnan(v));
                        continue;
                    }
                    const TileData& tile = std::get<TileData>(ours);
                    for (int j = 0; j < 256; ++j) {
                        for (int i = 0; i < 256; ++i) {
                            const float a = tile.at(i, j), b = gdal.at(i, j);
                            if (std::isnan(a) && std::isnan(b)) continue;
                            if (std::isnan(a) != std::isnan(b)) {
                                // True if some GDAL sample within the radius differs in being
                                // missing from GDAL's sample here, that is, b lies at an edge of
                                // GDAL's data.
                                bool near_gdal_edge = false;
                                for (int dj = -radius; dj <= radius; ++dj)
                                    for (int di = -radius; di <= radius; ++di) {
                                        const int ii = i + di, jj = j + dj;
                                        if (ii < 0 || jj < 0 || ii > 255 || jj > 255) continue;
                                        near_gdal_edge = near_gdal_edge || std::isnan(gdal.at(ii, jj)) != std::isnan(b);
                                    }
                                EXPECT_TRUE(near_gdal_edge) << "tile " << level << "/" << tx << "/" << ty << " sample "
                                                            << i << "," << j << " ours " << a << " gdal " << b;
                                ++edge;
                                continue;
                            }
                            ++compared;
                            // Both sides have data, so the values must agree to within 1e-3.
                            ASSERT_NEAR(a, b, 1e-3) << "tile " << level << "/" << tx << "/" << ty << " sample " << i
                                                    << "," << j;
                        }
                    }
                }
            }
            // Rules out a pass where nearly every sample is missing. Edge samples may be at most
            // about 2% of compared ones plus one; for 30000 compared, edge must stay below 601.
            EXPECT_GT(compared, 20000) << "level " << level;
            EXPECT_LT(edge, compared / 50 + 1) << "level " << level;
        }
    }
}

} // namespace
} // namespace quorlith

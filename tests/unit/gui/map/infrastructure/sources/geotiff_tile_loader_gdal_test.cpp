/*
 * Writes a smooth synthetic terrain with a nodata hole as a float GeoTIFF in three projected
 * systems, builds tile load parameters for each grid, and checks through a shared helper that
 * every tile load_tile produces from a GdalGridReader agrees with gdalwarp's bilinear reprojection
 * of the same extent. The fixture fields feed both the file writer and params_for, so the written
 * georeferencing and the parameters describe the same grid.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/gdal_grid.h"
#include "support/test_files.h"

namespace quorlith {
namespace {

// A smooth terrain with a nodata hole.
double terrain(int c, int r) {
    // Pixels whose squared distance from column 120, row 90 is below 150 (a disc of radius about
    // 12 pixels) are NaN, so the comparison also meets missing neighbours.
    if ((c - 120) * (c - 120) + (r - 90) * (r - 90) < 150) return std::nan("");
    return 500.0 + 80.0 * std::sin(c * 0.05) * std::cos(r * 0.043) + 0.7 * c - 0.4 * r;
}

struct Fixture {
    const char* name;
    std::uint32_t epsg;
    double left, top, pixel;
};

TileLoadParams params_for(const Fixture& f, int width, int height) {
    TileLoadParams p;
    p.project = default_project_projection();
    p.grid_projection = epsg_projection(f.epsg);
    // The tie point maps pixel (0, 0) to the corner (left, top), and the scale gives square pixels
    // of the fixture size.
    const auto m = std::get<Matrix4>(pixel_to_model({{0, 0, 0, f.left, f.top, 0}, {f.pixel, f.pixel, 0}, {}, false}));
    p.model_to_pixel = *inverse(m);
    p.size = {static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
    // The extent is the grid border carried from the grid projection into the project projection,
    // and it is what the gdalwarp helper warps.
    p.extent = border_extent(m, p.size.width, p.size.height, *p.grid_projection, p.project);
    p.value_range = std::make_shared<Guarded<std::optional<ValueRange>>>();
    return p;
}

// Whole tiles agree with gdalwarp -t_srs EPSG:25833 -r bilinear of the same box.
TEST(GdalWarpComparison, TilesMatchGdalwarpBilinear) {
    testing::TempDir dir;
    constexpr int kWidth = 400, kHeight = 300;
    const Fixture fixtures[] = {
        {"utm33", 25833, 401234.5, 5801234.5, 10.0},
        {"utm32", 32632, 795000.0, 5804000.0, 10.0},
        {"laea", 3035, 4560000.0, 3270000.0, 12.5},
    };
    // Each fixture writes its own file in the temporary directory, and SCOPED_TRACE names the
    // failing fixture.
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        const auto path = (dir / (std::string(f.name) + ".tif")).string();
        testing::write_float_grid(path, "EPSG:" + std::to_string(f.epsg), kWidth, kHeight, f.left, f.top, f.pixel,
                                  terrain);
        const auto params = params_for(f, kWidth, kHeight);
        testing::GdalGridReader reader(path);
        ASSERT_TRUE(reader.ok());
        // The helper picks the tiles to compare; each one is loaded from the GDAL reader with no
        // cancel flag.
        testing::expect_tiles_match_gdalwarp(path, params.extent, f.pixel, [&](TileCoord t) {
            return load_tile(params, t, reader, nullptr);
        });
    }
}

} // namespace
} // namespace quorlith

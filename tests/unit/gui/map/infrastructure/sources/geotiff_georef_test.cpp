/*
 * Tests the GeoTIFF georeferencing helpers without reading any file. pixel_to_model builds a
 * pixel-to-model matrix from a tie point and scale or from a full transformation, shifts it half a
 * pixel for PixelIsPoint, and reports a message when the tags are too short or give a singular
 * matrix. The matrix then feeds border_extent, which gives the raster's box in project
 * coordinates. Further tests cover the level range for an extent, whether an overview pyramid is
 * complete, which overview a pixel window reads and where the overview sidecar file lives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gui/map/infrastructure/sources/geotiff_georef.h"

namespace quorlith {
namespace {

// gtest evaluates a streamed message only when the check fails, so the string is read only when
// the result holds one.
Matrix4 matrix(const GeoTransformTags& tags) {
    auto r = pixel_to_model(tags);
    EXPECT_TRUE(std::holds_alternative<Matrix4>(r)) << std::get<std::string>(r);
    return std::get<Matrix4>(r);
}

void expect_maps(const Matrix4& m, double column, double row, Point2 expected) {
    // The matrix takes rows as negative y, so the row is negated on the way in and on the way
    // back.
    const Point2 p = apply(m, column, -row);
    EXPECT_DOUBLE_EQ(p.x, expected.x) << column << "," << row;
    EXPECT_DOUBLE_EQ(p.y, expected.y) << column << "," << row;
    // Every expectation also round-trips through the inverse to 1e-9.
    auto inv = inverse(m);
    ASSERT_TRUE(inv);
    const Point2 back = apply(*inv, expected.x, expected.y);
    EXPECT_NEAR(back.x, column, 1e-9);
    EXPECT_NEAR(-back.y, row, 1e-9);
}

TEST(PixelToModel, TiePointScaleAndTransformation) {
    // The tags are the tie point (pixel i, j, k, then model x, y, z), the scale, the 16-entry
    // transformation and the PixelIsPoint flag. Pixel (1, 1) maps to 100 + 10 and 900 - 10.
    const Matrix4 a = matrix({{0, 0, 0, 100, 900, 0}, {10, 10, 0}, {}, false});
    expect_maps(a, 0, 0, {100, 900});
    expect_maps(a, 1, 1, {110, 890});
    // The tie point sits at pixel (100, 50), so pixel (0, 0) lies 100 * 2 to the left and 50 * 2
    // above: (800, 2100).
    const Matrix4 b = matrix({{100, 50, 0, 1000, 2000, 0}, {2, 2, 0}, {}, false});
    expect_maps(b, 100, 50, {1000, 2000});
    expect_maps(b, 0, 0, {800, 2100});
    // The row-major transformation gives x = 2 col + 100 and y = 300 - 2 row, so (10, 5) maps to
    // (120, 290).
    const Matrix4 c = matrix({{}, {}, {2, 0, 0, 100, 0, -2, 0, 300, 0, 0, 0, 0, 0, 0, 0, 1}, false});
    expect_maps(c, 0, 0, {100, 300});
    expect_maps(c, 10, 5, {120, 290});
    // The tie point wins when both forms are there.
    const Matrix4 d = matrix({{0, 0, 0, 100, 900, 0}, {10, 10, 0}, {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false});
    expect_maps(d, 1, 1, {110, 890});
}

TEST(PixelToModel, PixelIsPointMovesHalfAPixelAsGdalDoes) {
    // GDAL reads such a tie point as the centre of pixel (0, 0): the corner is at (95, 905).
    const Matrix4 a = matrix({{0, 0, 0, 100, 900, 0}, {10, 10, 0}, {}, true});
    // Half of the 10 pixel size: 100 - 5 = 95 and 900 + 5 = 905.
    expect_maps(a, 0, 0, {95, 905});
    expect_maps(a, 0.5, 0.5, {100, 900});
    // The full transformation is shifted the same way, so the pixel centre (0.5, 0.5) lands on its
    // translation.
    const Matrix4 c = matrix({{}, {}, {2, 0, 0, 100, 0, -2, 0, 300, 0, 0, 0, 0, 0, 0, 0, 1}, true});
    expect_maps(c, 0.5, 0.5, {100, 300});
}

TEST(PixelToModel, Failures) {
    // Five tie point values and a 15-entry transformation both count as too little information.
    const auto short_tiepoint = pixel_to_model({{0, 0, 0, 100, 900}, {10, 10, 0}, {}, false});
    EXPECT_EQ(std::get<std::string>(short_tiepoint), "Insufficient Pixel Space Transformation info.");
    const auto nothing = pixel_to_model({{}, {}, std::vector<double>(15, 1.0), false});
    EXPECT_EQ(std::get<std::string>(nothing), "Insufficient Pixel Space Transformation info.");
    // A y scale of 0 makes the determinant exactly zero.
    const auto flat = pixel_to_model({{0, 0, 0, 100, 900, 0}, {10, 0, 0}, {}, false});
    EXPECT_EQ(std::get<std::string>(flat), "Non-inversible projection");
    // A NaN determinant is not exactly zero.
    const auto nan = pixel_to_model({{0, 0, 0, 100, 900, 0}, {std::nan(""), 10, 0}, {}, false});
    EXPECT_TRUE(std::holds_alternative<Matrix4>(nan));
}

TEST(BorderExtent, IsThePixelCornerBoxAndAbuttingGridsMeet) {
    // The extent is model coordinates minus the project offset: x loses 500 and y gains 1000.
    const ProjectProjection project{epsg_projection(25833), {500.0, -1000.0}, 25833, false};
    const auto& grid = *epsg_projection(25833);
    const Matrix4 left = matrix({{0, 0, 0, 400000, 5800000, 0}, {10, 10, 0}, {}, false});
    const Matrix4 right = matrix({{0, 0, 0, 400040, 5800000, 0}, {10, 10, 0}, {}, false});
    // Four columns and three rows at 10 m make a box 40 wide and 30 high below the tie point. The
    // right grid starts at 400040, so its min_x must equal the left max_x exactly.
    const Extent a = border_extent(left, 4, 3, grid, project);
    const Extent b = border_extent(right, 5, 3, grid, project);
    EXPECT_NEAR(a.min_x, 400000 - 500.0, 1e-6);
    EXPECT_NEAR(a.max_x, 400040 - 500.0, 1e-6);
    EXPECT_NEAR(a.min_y, 5799970 + 1000.0, 1e-6);
    EXPECT_NEAR(a.max_y, 5800000 + 1000.0, 1e-6);
    EXPECT_NEAR(b.min_x, a.max_x, 1e-6);
    EXPECT_NEAR(b.max_x, 400090 - 500.0, 1e-6);
}

TEST(BorderExtent, ReprojectedBoxHoldsEveryBorderCorner) {
    // A UTM 32 grid seen in UTM 33: the box must hold the projected corners.
    const ProjectProjection project{epsg_projection(25833), {0.0, 0.0}, 25833, false};
    const auto& grid = *epsg_projection(32632);
    // 200 by 100 pixels at 100 m span 20 km by 10 km, which gives the four corners checked below.
    const Matrix4 m = matrix({{0, 0, 0, 600000, 5900000, 0}, {100, 100, 0}, {}, false});
    const Extent e = border_extent(m, 200, 100, grid, project);
    for (Point2 corner : {Point2{600000, 5900000}, Point2{620000, 5900000}, Point2{600000, 5890000},
                          Point2{620000, 5890000}}) {
        const Point2 p = project.projection->from_lon_lat_degrees(grid.to_lon_lat_degrees(corner));
        EXPECT_GE(p.x, e.min_x - 1e-6);
        EXPECT_LE(p.x, e.max_x + 1e-6);
        EXPECT_GE(p.y, e.min_y - 1e-6);
        EXPECT_LE(p.y, e.max_y + 1e-6);
    }
    // The top edge bulges: the extreme y lies between the corners, which a corners-only box misses.
    const Point2 mid = project.projection->from_lon_lat_degrees(grid.to_lon_lat_degrees({610000, 5900000}));
    EXPECT_LE(mid.y, e.max_y + 1e-6);
}

TEST(BorderExtent, HugeSizesFromAFileStayBounded) {
    // Four billion columns: the border is sampled, not walked pixel by pixel.
    const ProjectProjection project{epsg_projection(25833), {0.0, 0.0}, 25833, false};
    // 4e9 columns at 1e-3 give max_x 4e6; three rows give min_y -3e-3.
    const Matrix4 m = matrix({{0, 0, 0, 0, 0, 0}, {1e-3, 1e-3, 0}, {}, false});
    const Extent e = border_extent(m, 4'000'000'000u, 3, *epsg_projection(25833), project);
    EXPECT_NEAR(e.max_x, 4e6, 1e-6);
    EXPECT_NEAR(e.min_y, -3e-3, 1e-9);
}

TEST(LevelRange, FromExtentAndPixelSize) {
    // Each call takes an extent and the raster's pixel width and height. In the first case the
    // pixel size 10000 / 5000 = 2 gives the finest level 1. The extreme cases stop at 31 and -31,
    // an all-NaN extent gives 0 to 0, and a NaN y is left out so only x counts: 512 / 256 = 2
    // gives level 1.
    EXPECT_EQ(level_range_for({0, 0, 10000, 8000}, 5000, 4000), (LevelRange{1, 6}));
    EXPECT_EQ(level_range_for({0, 0, 256, 100}, 256, 100), (LevelRange{0, 0}));
    EXPECT_EQ(level_range_for({0, 0, 257, 100}, 1028, 400), (LevelRange{-2, 1}));
    EXPECT_EQ(level_range_for({0, 0, 1e12, 1}, 1, 1), (LevelRange{31, 31}));
    EXPECT_EQ(level_range_for({0, 0, 1, 1}, 1u << 31, 1), (LevelRange{-31, 0}));
    const double nan = std::nan("");
    EXPECT_EQ(level_range_for({nan, nan, nan, nan}, 10, 10), (LevelRange{0, 0}));
    EXPECT_EQ(level_range_for({0, nan, 512, nan}, 256, 10), (LevelRange{1, 1}));
}

// The overview sizes gdaladdo builds without explicit levels: factors 2, 4, ...
// while the previous level is larger than 256 in either direction.
std::vector<RasterSize> gdaladdo_levels(RasterSize image) {
    std::vector<RasterSize> levels;
    // Ceiling division. The loop tests the last size produced and stops once both sides are at
    // most 256; for 513 x 513 this gives 257 and then 129.
    for (std::uint64_t f = 1; (image.width + f - 1) / f > 256 || (image.height + f - 1) / f > 256;) {
        f *= 2;
        levels.push_back({(image.width + f - 1) / f, (image.height + f - 1) / f});
    }
    return levels;
}

TEST(PyramidsComplete, OctavesAsGdaladdoBuildsThem) {
    const RasterSize image{4000, 3000};
    const std::vector<RasterSize> two_of_three = {{2000, 1500}, {1000, 750}};
    // The full image still needs the third octave, 500 x 375, so two levels are not complete.
    EXPECT_FALSE(pyramids_complete(image, two_of_three));
    const std::vector<RasterSize> all = {{2000, 1500}, {1000, 750}, {500, 375}};
    EXPECT_TRUE(pyramids_complete(image, all));
    // 512 x 512 is complete without overviews, but a 513-wide side needs them.
    EXPECT_TRUE(pyramids_complete({512, 512}, {}));
    EXPECT_FALSE(pyramids_complete({513, 10}, {}));
    for (RasterSize s : {RasterSize{513, 513}, RasterSize{1023, 7}, RasterSize{1024, 1024}, RasterSize{1025, 3000},
                         RasterSize{16384, 16384}, RasterSize{100000, 300}})
        EXPECT_TRUE(pyramids_complete(s, gdaladdo_levels(s))) << s.width << "x" << s.height;
}

TEST(ChooseDirectory, CoarsestOverviewWithMoreThan512PixelsAcross) {
    const RasterSize image{16000, 9600};
    const std::vector<std::optional<RasterSize>> overviews = {
        RasterSize{8000, 4800}, RasterSize{4000, 2400}, RasterSize{2000, 1200}};
    // The window is 4000 by 2400 full-size pixels. At overview 1, factor 4, it is 1000 by 600,
    // while at overview 2 it would be only 500 by 300. Index 1 is therefore the coarsest that
    // keeps more than 512 across.
    EXPECT_EQ(choose_directory({100, 4100, 0, 2400}, image, overviews), 1u);
    // An 800-wide window already shrinks to 400 at the first overview, so nullopt picks the full
    // image.
    EXPECT_EQ(choose_directory({0, 800, 0, 400}, image, overviews), std::nullopt);
    // An overview that is not there is skipped.
    const std::vector<std::optional<RasterSize>> missing = {RasterSize{8000, 4800}, std::nullopt,
                                                            RasterSize{2000, 1200}};
    // With index 1 absent and index 2 too coarse, the 2000 x 1200 window at factor 2 wins.
    EXPECT_EQ(choose_directory({100, 4100, 0, 2400}, image, missing), 0u);
    // Equal keys: the earlier entry.
    const std::vector<std::optional<RasterSize>> twins = {RasterSize{4000, 2400}, RasterSize{4000, 2400}};
    EXPECT_EQ(choose_directory({100, 4100, 0, 2400}, image, twins), 0u);
}

TEST(OverviewSidecarPath, WhereGdaladdoWritesIt) {
    // The suffix is added to the whole name: the extension is not stripped, and spaces and case
    // are kept.
    EXPECT_EQ(overview_sidecar_path("dem.tif"), "dem.tif.ovr");
    EXPECT_EQ(overview_sidecar_path("/a b/dem.TIFF"), "/a b/dem.TIFF.ovr");
    EXPECT_EQ(overview_sidecar_path("/data/dem"), "/data/dem.ovr");
}

} // namespace
} // namespace quorlith

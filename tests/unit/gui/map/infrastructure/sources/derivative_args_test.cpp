/*
 * Tests the pure argument builders behind the hillshade, slope-angle and TPI shaders, so none of
 * it needs a GL context. The hillshade case pins the light vector, the per-level unit scale, the
 * layer indices and the NaN bit pattern that the shader receives. The TPI cases drive
 * tpi_level_for_radius through odd radii and resolutions, then check that the factors and offsets
 * from make_tpi_args put every destination pixel centre at the right pixel position of the coarser
 * inner and outer tiles. The last case checks that the window handed to the shader stays within 3
 * to 9 for any resolution.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "gui/map/infrastructure/sources/hillshade_shader.h"
#include "gui/map/infrastructure/sources/slope_angle_shader.h"
#include "gui/map/infrastructure/sources/tpi_shader.h"

namespace quorlith {
namespace {

// Infinite and NaN inputs check that the level search always ends and that the resolution clamp
// catches values that compare false.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(HillshadeArgs, LightPointsTowardsTheSunAndScaleFollowsTheLevel) {
    const std::array<std::int32_t, 9> layers{9, 8, 7, 6, 5, 4, 3, 2, 1};
    // Azimuth 90 is a light in the +x direction, 45 degrees up.
    const auto args = make_hillshade_args(hillshade_light_dir(90.0f, 45.0f), 3, 17, layers);
    // The expected vector has length one, since 0.5 + 0.5 = 1, and equal horizontal and vertical
    // parts, which matches the 45 degree elevation.
    EXPECT_NEAR(args.light_dir[0], -std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(args.light_dir[1], 0.0f, 1e-6f);
    EXPECT_NEAR(args.light_dir[2], std::sqrt(0.5f), 1e-6f);
    // Level 3 scales x and y by 2^3 = 8 and leaves z unscaled.
    EXPECT_EQ(args.unit_scale, (std::array<float, 3>{8.0f, 8.0f, 1.0f}));
    EXPECT_EQ(args.dest_layer, 17);
    EXPECT_EQ(args.source_layers, layers);
    // The bits are compared because NaN never equals itself; 0x7FC00000 is the standard quiet NaN
    // of a 32-bit float.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(args.nan), 0x7FC00000u);
    // The slope builder follows the same rule: level -2 gives 2^-2 = 0.25.
    EXPECT_EQ(make_slope_angle_args(-2, 4, 5, layers).unit_scale, (std::array<float, 3>{0.25f, 0.25f, 1.0f}));
}

// The cases follow one rule: the search climbs one level while twice the radius, halved once per
// step, is above the clamped resolution minus one. Each climb floors the tile indices by 2. For
// example, radius 4 at resolution 5 gives 8 > 4, so it climbs once; 4 is not above 4, so it stops,
// and x = -3 becomes -2.
TEST(TpiLevelSearch, ClimbsUntilTheDiscFitsTheWindow) {
    struct Case {
        const char* name;
        TileCoord requested;
        float radius, resolution;
        TileCoord expected;
    };
    // Resolution 1e9 is clamped to 9, so the limit is 8, and radius 16 gives 32 and 16 before 8
    // stops the search: two steps. NaN and negative resolutions fall back to 3, so the limit is 2,
    // and radius 2 gives 4 and then 2: one step.
    const Case cases[] = {
        {"inner default stays (2 is not above 4)", {0, 5, 6}, 1.0f, 5.0f, {0, 5, 6}},
        {"outer default climbs three levels", {0, 5, 6}, 10.0f, 5.0f, {3, 0, 0}},
        {"one step rounds towards minus infinity", {0, -3, 5}, 4.0f, 5.0f, {1, -2, 2}},
        {"resolution 9 allows a wider disc", {0, -1, -1}, 4.0f, 9.0f, {0, -1, -1}},
        {"zero radius never climbs", {2, 1, 1}, 0.0f, 3.0f, {2, 1, 1}},
        {"NaN radius never climbs", {2, 1, 1}, kNan, 3.0f, {2, 1, 1}},
        // Unclamped, N = 1 would climb until 2^L overflows and N < 1 would never stop.
        {"resolution 1 is used as 3", {0, 0, 0}, 2.0f, 1.0f, {1, 0, 0}},
        {"resolution -7 is used as 3", {0, 0, 0}, 2.0f, -7.0f, {1, 0, 0}},
        {"NaN resolution is used as 3", {0, 0, 0}, 2.0f, kNan, {1, 0, 0}},
        {"resolution 1e9 is used as 9", {0, 0, 0}, 16.0f, 1e9f, {2, 0, 0}},
        {"an infinite radius stops after the bound", {0, 0, 0}, kInf, 5.0f, {kTpiMaxLevelSteps, 0, 0}},
        {"the largest float stops within the bound", {0, -1, 0}, std::numeric_limits<float>::max(), 5.0f,
         {kTpiMaxLevelSteps, -1, 0}},
        {"a level whose scale overflows ends the search", {std::numeric_limits<std::int32_t>::max() - 1, 0, 0}, kInf,
         5.0f, {std::numeric_limits<std::int32_t>::max() - 1, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tpi_level_for_radius(c.requested, c.radius, c.resolution), c.expected) << c.name;
    }
}

// The plan holds the requested tile, the inner tile, the outer tile, the inner radius, the outer
// radius and the resolution. The factors are 2^(0-1) = 0.5 and 2^(0-3) = 0.125, and the radii in
// layer pixels are 2 / 2 = 1 and 10 / 8 = 1.25.
TEST(TpiArgs, OffsetsPlaceDestinationPixelCentresOnTheCoarserLevels) {
    // The example of the requested tile (0, 3, y) read through inner tile (1, 1, ...).
    TpiStepPlan plan{{0, 3, 4}, {1, 1, 2}, {3, 0, 0}, 2.0f, 10.0f, 5.0f};
    std::array<std::int32_t, 18> layers{};
    // Distinct layer values show that the first nine go to the inner block and the last nine to
    // the outer block.
    for (int k = 0; k < 18; ++k) layers[k] = 100 + k;
    const TPIArgs args = make_tpi_args(plan, 42, layers);
    EXPECT_EQ(args.dest_to_inner_factor, 0.5f);
    // Pixel 0 of tile x = 3 lies at map x 768.5; on level 1 that is 384.25 - 0.5 - 256 = 127.75.
    EXPECT_EQ(args.dest_to_inner_offset[0], 127.75f);
    EXPECT_EQ(args.dest_to_outer_factor, 0.125f);
    EXPECT_EQ(args.inner_radius_in_inner_layer_pixels, 1.0f);
    EXPECT_EQ(args.outer_radius_in_outer_layer_pixels, 1.25f);
    EXPECT_EQ(args.tpi_resolution, 5);
    EXPECT_EQ(args.dest_layer, 42);
    EXPECT_EQ(args.inner_source_layers[0], 100);
    EXPECT_EQ(args.outer_source_layers[8], 117);

    // Against map coordinates: destination pixel i lies at map x (256 x0 + i + 0.5) 2^L0,
    // which is pixel position map / 2^L - 0.5 - 256 x of the coarser tile.
    const TileCoord requested[] = {{0, 3, 4}, {-2, -7, 9}, {1, -1, -1}, {0, 1000, -1000}};
    // The mapping is checked on a negative level, on negative and large indices and on edge and
    // middle pixels; 1e-3 allows for float rounding of the offsets.
    for (TileCoord r : requested) {
        const auto p = plan_tpi_step(r, 3.0f, 40.0f, 5.0f);
        const TPIArgs a = make_tpi_args(p, 1, layers);
        for (int i : {0, 1, 128, 255}) {
            const double map_x = (256.0 * r.x + i + 0.5) * std::pow(2.0, r.level);
            const double map_y = (256.0 * r.y + i + 0.5) * std::pow(2.0, r.level);
            auto expect = [&](TileCoord t, double map, int index) {
                return map / std::pow(2.0, t.level) - 0.5 - 256.0 * index;
            };
            EXPECT_NEAR(i * a.dest_to_inner_factor + a.dest_to_inner_offset[0], expect(p.inner, map_x, p.inner.x), 1e-3);
            EXPECT_NEAR(i * a.dest_to_inner_factor + a.dest_to_inner_offset[1], expect(p.inner, map_y, p.inner.y), 1e-3);
            EXPECT_NEAR(i * a.dest_to_outer_factor + a.dest_to_outer_offset[0], expect(p.outer, map_x, p.outer.x), 1e-3);
            EXPECT_NEAR(i * a.dest_to_outer_factor + a.dest_to_outer_offset[1], expect(p.outer, map_y, p.outer.y), 1e-3);
        }
    }
}

// The list mixes NaN, both infinities, fractions and values outside the range, because every one
// of them reaches the shader through the same plan.
TEST(TpiArgs, TheShaderWindowNeverExceedsTheAdvisoryRange) {
    for (float n : {kNan, -kInf, -1.0f, 0.0f, 1.0f, 2.9f, 3.0f, 7.0f, 9.0f, 9.5f, 1e9f, kInf}) {
        const auto plan = plan_tpi_step({0, 0, 0}, 1.0f, 10.0f, n);
        const std::int32_t window = make_tpi_args(plan, 1, std::array<std::int32_t, 18>{}).tpi_resolution;
        EXPECT_GE(window, 3) << n;
        EXPECT_LE(window, 9) << n;
    }
}

} // namespace
} // namespace quorlith

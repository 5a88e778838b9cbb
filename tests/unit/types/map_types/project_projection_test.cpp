/*
 * Checks how a saved project's numeric projection code becomes a ProjectProjection:
 * project_projection_for_code builds one only for the codes it knows and is checked against GDAL's
 * own transform, while take_projection_from_first_grid decides whether a project takes the first
 * grid's code or keeps the default.
 */
#include <gtest/gtest.h>

#include <vector>

#include "types/map_types/project_projection.h"
#include "unit/geotiff/gdal_reference.h"

namespace quorlith {
namespace {

// A saved project's code gives back the projection it names, as GDAL knows it.
TEST(ProjectProjectionForCode, BuildsWhatTheCodeNamesOrNothing) {
    struct Case {
        std::uint32_t code;
        bool known;
    };
    // Three of these codes build a projection, while 4326, 0 and 99999 all give an empty optional.
    const Case cases[] = {{32632, true}, {25833, true}, {32725, true}, {4326, false}, {0, false}, {99999, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto p = project_projection_for_code(c.code, {100.0, -200.0}, true);
        ASSERT_EQ(p.has_value(), c.known);
        if (!p) continue;
        EXPECT_EQ(p->projection_code, c.code);
        EXPECT_EQ(p->origin, (Point2{100.0, -200.0}));
        EXPECT_TRUE(p->projection_from_grid);
        std::vector<double> x = {512345.0}, y = {c.code == 32725 ? 9012345.0 : 5512345.0};
        const Point2 lon_lat = p->projection->to_lon_lat_degrees({x[0], y[0]});
        // gdal_project writes its results back into x and y, so after the call they hold GDAL's
        // longitude and latitude, which ours must match within 1e-9.
        ASSERT_TRUE(testing::gdal_project("EPSG:" + std::to_string(c.code), x, y, true));
        EXPECT_NEAR(lon_lat.x, x[0], 1e-9);
        EXPECT_NEAR(lon_lat.y, y[0], 1e-9);
    }
    // The default code must produce a projection equal to the one default_project_projection
    // holds.
    EXPECT_EQ(project_projection_for_code(kDefaultProjectionCode, {}, false)->projection,
              default_project_projection().projection);
}

TEST(TakeProjectionFromFirstGrid, FollowsTheGridUnlessSomethingIsPlacedOrTheCodeIsUnknown) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> grid_code;
        bool placed;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"known code", 32632u, false, 32632},
        {"something placed", 32632u, true, kDefaultProjectionCode},
        {"no code", std::nullopt, false, kDefaultProjectionCode},
        {"a code the database lacks", 99999u, false, kDefaultProjectionCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectProjection p = default_project_projection();
        p.origin = {10.0, 20.0};
        // Only a known grid code with nothing placed changes the code; every case still sets
        // projection_from_grid and leaves the origin alone.
        take_projection_from_first_grid(p, c.grid_code, c.placed);
        EXPECT_TRUE(p.projection_from_grid);
        EXPECT_EQ(p.projection_code, c.code);
        EXPECT_EQ(p.projection, epsg_projection(c.code));
        EXPECT_EQ(p.origin, (Point2{10.0, 20.0}));
    }
}

} // namespace
} // namespace quorlith

/*
 * Tests format_coordinate. It takes a point in project map units, adds the project origin, inverts
 * the projection to latitude and longitude, and writes them in one of three display modes with
 * hemisphere letters. degree_plane builds an equirectangular projection whose radius makes one map
 * unit one degree, so the test inputs can be written directly as longitude and latitude.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gui/map/coordinate_readout.h"

namespace quorlith {
namespace {

// Map units are degrees: x is longitude and y latitude.
ProjectProjection degree_plane(Point2 origin = {0.0, 0.0}) {
    auto p = MapProjection::from_proj_string("+proj=eqc +R=57.29577951308232");
    EXPECT_TRUE(p);
    return ProjectProjection{p, origin, 0, false};
}

TEST(FormatCoordinate, ThreeModes) {
    struct Case {
        double lat, lon;
        CoordDisplayMode mode;
        const char* text;
    };
    using M = CoordDisplayMode;
    // The sign becomes the hemisphere letter and is dropped from the number. Only positive values
    // give N or E, so zero of either sign is written as S or W.
    const Case cases[] = {
        {45.5, 12.25, M::DecimalDegrees, "(45.500° N, 12.250° E)"},
        {45.5, 12.25, M::DecimalMinutes, "(45°30.000' N, 12°15.000' E)"},
        {45.5, 12.25, M::DegressMinutesSeconds, "(45°30'0.000\" N, 12°15'0.000\" E)"},
        {-33.25, -70.5, M::DecimalDegrees, "(33.250° S, 70.500° W)"},
        {-33.25, -70.5, M::DegressMinutesSeconds, "(33°15'0.000\" S, 70°30'0.000\" W)"},
        {10.5, 0.0, M::DecimalDegrees, "(10.500° N, 0.000° W)"},
        {0.0, -0.0, M::DecimalMinutes, "(0°0.000' S, 0°0.000' W)"},
        // Just below a whole degree or minute: rounding carries over, never 60.000.
        {45.9999999, 7.99999999, M::DecimalMinutes, "(46°0.000' N, 8°0.000' E)"},
        {45.99999999, 10.0 + 59.99999 / 3600.0, M::DegressMinutesSeconds, "(46°0'0.000\" N, 10°1'0.000\" E)"},
        {52.0 + 29.9999999 / 60.0, 1.0, M::DegressMinutesSeconds, "(52°30'0.000\" N, 1°0'0.000\" E)"},
        {12.3456789, 1.0, M::DegressMinutesSeconds, "(12°20'44.444\" N, 1°0'0.000\" E)"},
    };
    const auto project = degree_plane();
    for (const auto& c : cases)
        EXPECT_EQ(format_coordinate(c.mode, c.lon, c.lat, project), c.text) << c.lat << " " << c.lon;
}

TEST(FormatCoordinate, AddsTheOriginBeforeTheInverse) {
    const auto project = degree_plane({10.0, 40.0});
    // The origin (10, 40) plus the map point (2.25, 5.5) gives longitude 12.25 and latitude 45.5
    // before the inverse.
    EXPECT_EQ(format_coordinate(CoordDisplayMode::DecimalDegrees, 2.25, 5.5, project), "(45.500° N, 12.250° E)");
}

TEST(FormatCoordinate, NaNGivesSouthWestAndNaN) {
    const auto project = degree_plane();
    const double nan = std::nan("");
    // NaN fails the positive test just as zero does, so it takes S and W, and every numeric field
    // prints as NaN.
    EXPECT_EQ(format_coordinate(CoordDisplayMode::DecimalDegrees, nan, nan, project), "(NaN° S, NaN° W)");
    EXPECT_EQ(format_coordinate(CoordDisplayMode::DecimalMinutes, nan, nan, project), "(NaN°NaN' S, NaN°NaN' W)");
    EXPECT_EQ(format_coordinate(CoordDisplayMode::DegressMinutesSeconds, nan, nan, project),
              "(NaN°NaN'NaN\" S, NaN°NaN'NaN\" W)");
}

TEST(FormatCoordinate, ProjectProjectionEtrs89Utm33) {
    const auto project = default_project_projection();
    // The forward projection of 15° E, 52° N must come back as the same degrees through the
    // default project projection.
    const Point2 xy = project.projection->from_lon_lat_degrees({15.0, 52.0});
    EXPECT_EQ(format_coordinate(CoordDisplayMode::DecimalDegrees, xy.x, xy.y, project), "(52.000° N, 15.000° E)");
}

} // namespace
} // namespace quorlith

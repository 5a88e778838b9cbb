/*
 * Checks the program's map projections against GDAL and PROJ as the reference. It covers
 * projections fetched by EPSG code, ellipsoids from the EPSG database, and projections that
 * find_grid_projection builds from a grid's GeoTIFF keys. Most cases go through
 * expect_matches_gdal, which projects a 5 × 5 grid of sample points both ways, once with the
 * program's projection and once with testing::gdal_project on a reference definition, and compares
 * the results. Further tests cover sharing of one projection object, feet units, NaN for
 * unreachable points, exact degree/radian scaling, concurrent calls, which key wins when keys
 * conflict, and key sets that must give no projection. The last test covers match_epsg_projection,
 * which names the EPSG system that computes the same as a grid's keys near given points.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support/gdal_reference.h"
#include "gui/map/infrastructure/sources/geotiff_projection.h"
#include "types/map_types/project_projection.h"
#include "util/map_projection.h"

namespace quorlith {
namespace {

using namespace geokey;

// A box in degrees: lon0/lat0 is one corner and lon1/lat1 the opposite one; nothing here requires
// lon0 < lon1.
struct LonLatBox {
    double lon0, lat0, lon1, lat1;
};

// A 5 x 5 grid of points inside the box.
void sample_points(const LonLatBox& box, std::vector<double>& lon, std::vector<double>& lat) {
    // Both vectors are cleared first, so the result is always exactly 25 points, whatever the
    // caller passed in.
    lon.clear();
    lat.clear();
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // Steps of a quarter reach both edges: for longitudes 12 to 18 the columns are 12,
            // 13.5, 15, 16.5 and 18. The outer index picks the longitude, so each run of five
            // consecutive points shares one longitude.
            lon.push_back(box.lon0 + (box.lon1 - box.lon0) * i / 4.0);
            lat.push_back(box.lat0 + (box.lat1 - box.lat0) * j / 4.0);
        }
}

// Forward and inverse of ours agree with GDAL's on points of the box.
void expect_matches_gdal(const MapProjection& ours, const std::string& reference, const LonLatBox& box) {
    std::vector<double> lon, lat;
    sample_points(box, lon, lat);
    // GDAL works on its own copies, so lon and lat stay untouched as the input for the program's
    // forward projection.
    std::vector<double> gx = lon, gy = lat;
    // Projects in place from degrees into the reference system; a false return stops the helper,
    // since nothing after it could be compared.
    ASSERT_TRUE(testing::gdal_project(reference, gx, gy)) << reference;
    std::vector<double> x = lon, y = lat;
    ours.from_lon_lat_degrees(x, y);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // PROJ's exported definitions round some parameters to 15 digits: 1 mm.
        EXPECT_NEAR(x[i], gx[i], 1e-3) << reference << " point " << i;
        EXPECT_NEAR(y[i], gy[i], 1e-3) << reference << " point " << i;
    }
    // GDAL's inverse starts from its own forward output, so both inverses below start from the
    // same projected points.
    std::vector<double> ilon = gx, ilat = gy;
    ASSERT_TRUE(testing::gdal_project(reference, ilon, ilat, true));
    // The program's inverse runs on GDAL's projected coordinates, not its own, so a forward error
    // cannot carry into the inverse check; afterwards gx and gy hold degrees.
    ours.to_lon_lat_degrees(gx, gy);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // 1e-8 degrees is about 1e-8 × 111 km ≈ 1.1 mm along a meridian, so this matches the
        // forward tolerance.
        EXPECT_NEAR(gx[i], ilon[i], 1e-8) << reference << " point " << i;
        EXPECT_NEAR(gy[i], ilat[i], 1e-8) << reference << " point " << i;
    }
}

TEST(EpsgProjection, AgreesWithGdal) {
    struct Case {
        std::uint32_t code;
        LonLatBox box;
    };
    // Each code is paired with a box where it is used; the boxes of 3031, 3413 and 5041 span wide
    // longitudes around a pole.
    const Case cases[] = {
        {25833, {12, 47, 18, 55}},   {25832, {6, 47, 12, 55}},    {32633, {12, 40, 18, 70}},
        {32733, {12, -40, 18, -1}},  {3035, {-10, 35, 30, 70}},   {2263, {-74.2, 40.5, -73.7, 40.9}},
        {3413, {-80, 60, 20, 85}},   {3031, {-180, -85, 170, -60}}, {28992, {3.5, 50.8, 7, 53.5}},
        {2193, {167, -47, 178, -35}}, {3857, {-170, -80, 170, 80}}, {26711, {-120, 32, -114, 45}},
        {31467, {7.5, 47.5, 10.5, 55}}, {27700, {-7, 50, 1.5, 60}}, {5041, {-180, 65, 170, 89}},
    };
    for (const auto& c : cases) {
        // An empty result means the code gives no projected system; the ASSERT stops the whole
        // test at the first such code.
        auto p = epsg_projection(c.code);
        ASSERT_TRUE(p) << c.code;
        expect_matches_gdal(*p, "EPSG:" + std::to_string(c.code), c.box);
    }
}

TEST(EpsgProjection, IsSharedAndRefusesWhatIsNoProjectedCrs) {
    // Two calls for one code compare equal, so the projection object is shared rather than rebuilt
    // on each call.
    EXPECT_EQ(epsg_projection(25833), epsg_projection(25833));
    // None of these codes names a projected system, and each gives an empty result rather than an
    // error.
    for (std::uint32_t code : {4326u, 4258u, 7030u, 1u, 99999u, 32767u}) EXPECT_FALSE(epsg_projection(code)) << code;
}

TEST(EpsgProjection, FeetUnitsComeOutInFeet) {
    // NAD83 / New York Long Island (ftUS): the origin's false easting is 300,000 m.
    auto p = epsg_projection(2263);
    ASSERT_TRUE(p);
    // This point is the system's origin, so x equals the false easting converted to US survey
    // feet.
    auto xy = p->from_lon_lat_degrees({-74.0, 40.1666666666667});
    // 300000 m divided by 0.3048006096012192 m per US survey foot gives 984250 ft; the tolerance
    // is a thousandth of a foot.
    EXPECT_NEAR(xy.x, 300000.0 / 0.3048006096012192, 1e-3);
}

TEST(EpsgProjection, UnreachablePointsAreNaN) {
    auto p = epsg_projection(3035); // the azimuthal projection's disk ends
    // Point 0 is the false easting and northing, point 1 lies far off the disk, and point 2 is NaN
    // input; the vectors are converted in place.
    std::vector<double> x = {4321000.0, 1e9, std::nan("")}, y = {3210000.0, 1e9, 0.0};
    p->to_lon_lat_degrees(x, y);
    // The false origin maps back to the projection centre, 10°E 52°N.
    EXPECT_NEAR(x[0], 10.0, 1e-9);
    EXPECT_NEAR(y[0], 52.0, 1e-9);
    // Both the unreachable point and the NaN input come back as NaN in both coordinates, not as a
    // clamped value.
    for (int i : {1, 2}) {
        EXPECT_TRUE(std::isnan(x[i])) << i;
        EXPECT_TRUE(std::isnan(y[i])) << i;
    }
}

TEST(EpsgProjection, DegreeFormsScaleTheRadianForms) {
    auto p = epsg_projection(25833);
    const Point2 ll = p->to_lon_lat_radians({400000.0, 5800000.0});
    const Point2 deg = p->to_lon_lat_degrees({400000.0, 5800000.0});
    // EXPECT_EQ, not EXPECT_NEAR: the degree result must equal the radian result times 180/π bit
    // for bit.
    EXPECT_EQ(deg.x, ll.x * 57.29577951308232);
    EXPECT_EQ(deg.y, ll.y * 57.29577951308232);
    const Point2 a = p->from_lon_lat_degrees({14.5, 52.25});
    // The other direction: degrees must give exactly the point that degrees × π/180 gives through
    // the radian form.
    const Point2 b = p->from_lon_lat_radians({14.5 * 0.017453292519943295, 52.25 * 0.017453292519943295});
    EXPECT_EQ(a, b);
}

// Eight threads each project the same points 200 times and compare bitwise with one
// single-threaded result, so shared mutable state in the projection would show as a mismatch.
TEST(EpsgProjection, ConcurrentCallsOnOneProjectionAgree) {
    auto p = epsg_projection(3035);
    std::vector<double> lon, lat;
    sample_points({-10, 35, 30, 70}, lon, lat);
    std::vector<double> ex = lon, ey = lat;
    p->from_lon_lat_degrees(ex, ey);
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element and no atomics are needed.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                std::vector<double> x = lon, y = lat;
                p->from_lon_lat_degrees(x, y);
                if (x != ex || y != ey) ++mismatches[t];
            }
        });
    }
    // Joining before the check keeps the by-reference captures alive and makes every counter
    // final.
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(EpsgEllipsoid, KnowsTheDatabaseEntries) {
    auto wgs84 = epsg_ellipsoid(7030);
    ASSERT_TRUE(wgs84);
    EXPECT_EQ(wgs84->a, 6378137.0);
    // The database value is 1/f = 298.257223563; f itself is what the ellipsoid holds.
    EXPECT_NEAR(1.0 / wgs84->f, 298.257223563, 1e-9);
    // b = a(1 − f) = 6378137 × (1 − 1/298.257223563) = 6356752.314245179.
    EXPECT_NEAR(wgs84->b, 6356752.314245179, 1e-6);
    // e² = f(2 − f); the next line checks that e is its square root.
    EXPECT_NEAR(wgs84->e2, 0.0066943799901413165, 1e-15);
    EXPECT_NEAR(wgs84->e * wgs84->e, wgs84->e2, 1e-15);
    auto airy = epsg_ellipsoid(7001);
    ASSERT_TRUE(airy);
    EXPECT_EQ(airy->a, 6377563.396);
    // 32767 is the user-defined value and 25833 is a projected system, so neither gives an
    // ellipsoid.
    EXPECT_FALSE(epsg_ellipsoid(32767));
    EXPECT_FALSE(epsg_ellipsoid(25833));
}

TEST(ProjectProjection, DefaultsToEtrs89Utm33) {
    const auto pp = default_project_projection();
    // The code is 25833, the projection does not come from a grid, the origin is zero, and the
    // projection is the very object epsg_projection(25833) hands out.
    EXPECT_EQ(pp.projection_code, 25833u);
    EXPECT_FALSE(pp.projection_from_grid);
    EXPECT_EQ(pp.origin, (Point2{0.0, 0.0}));
    EXPECT_EQ(pp.projection, epsg_projection(25833));
}

// Keys as GDAL 3.6 writes them, with shorthands for the forms.
GeoKeyData sh(std::uint16_t v) { return GeoKeyShort{v}; }
// Values travel as a one-element double vector; a key in the wrong form makes find_grid_projection
// refuse the set (see the dead-end cases).
GeoKeyData dbl(double v) { return std::vector<double>{v}; }

// Ellipsoid key 32767 is user-defined, so the axes must come from the semi-major axis and inverse
// flattening keys.
GeoKeySet wgs84_axes() {
    return GeoKeySet{{{GeogEllipsoidGeoKey, sh(32767)},
                      {GeogSemiMajorAxisGeoKey, dbl(6378137.0)},
                      {GeogInvFlatteningGeoKey, dbl(298.257223563)}}};
}

// Takes base by value and overwrites any key already there, so the extra values win.
GeoKeySet with(GeoKeySet base, std::initializer_list<std::pair<const std::uint16_t, GeoKeyData>> extra) {
    for (const auto& [k, v] : extra) base.keys[k] = v;
    return base;
}

// UTM zone 32 north written out as a transverse Mercator: origin 0°N 9°E, scale 0.9996, false
// easting 500000 m, as kUtm32Wgs84 states.
GeoKeySet utm32_by_parameters() {
    return with(wgs84_axes(), {{ProjectedCSTypeGeoKey, sh(32767)},
                               {ProjCoordTransGeoKey, sh(1)},
                               {ProjNatOriginLatGeoKey, dbl(0.0)},
                               {ProjNatOriginLongGeoKey, dbl(9.0)},
                               {ProjScaleAtNatOriginGeoKey, dbl(0.9996)},
                               {ProjFalseEastingGeoKey, dbl(500000.0)},
                               {ProjFalseNorthingGeoKey, dbl(0.0)}});
}

constexpr char kUtm32Wgs84[] = "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +y_0=0 +ellps=WGS84";

TEST(GridProjection, GeoKeyBuiltProjectionsAgreeWithGdal) {
    const GeoKeySet grs80 = {{{GeogEllipsoidGeoKey, sh(7019)},
                              {GeogSemiMajorAxisGeoKey, dbl(6378137.0)},
                              {GeogInvFlatteningGeoKey, dbl(298.257222101)}}};
    const GeoKeySet wgs84 = with(wgs84_axes(), {{GeogEllipsoidGeoKey, sh(7030)}});
    // Both codes are user-defined, so no case can take its projection straight from the EPSG
    // database.
    const GeoKeySet user_defined = {{{ProjectedCSTypeGeoKey, sh(32767)}, {ProjectionGeoKey, sh(32767)}}};
    auto on = [&](const GeoKeySet& ellipsoid, std::initializer_list<std::pair<const std::uint16_t, GeoKeyData>> k) {
        GeoKeySet s = with(ellipsoid, k);
        // emplace, unlike with(), keeps a key already set, so a case's own ProjectedCSType or
        // Projection key wins over the user-defined one.
        for (const auto& [id, v] : user_defined.keys) s.keys.emplace(id, v);
        return s;
    };
    struct Case {
        const char* name;
        GeoKeySet keys;
        std::string reference;
        LonLatBox box;
    };
    // The US-feet case gives its false easting in feet: 200000 m × 3937/1200 = 656166.67 ft, which
    // matches +x_0=200000 with +units=us-ft. The azimuthal and polar cases compare against EPSG
    // codes rather than PROJ strings.
    const Case cases[] = {
        {"transverse mercator", utm32_by_parameters(), kUtm32Wgs84, {6, 40, 12, 70}},
        {"transverse mercator by centre keys",
         on(wgs84_axes(), {{ProjCoordTransGeoKey, sh(1)}, {ProjCenterLatGeoKey, dbl(0.0)},
                           {ProjCenterLongGeoKey, dbl(9.0)}, {ProjScaleAtNatOriginGeoKey, dbl(0.9996)},
                           {ProjFalseEastingGeoKey, dbl(500000.0)}, {ProjFalseNorthingGeoKey, dbl(0.0)}}),
         kUtm32Wgs84, {6, 40, 12, 70}},
        {"transverse mercator in US survey feet",
         on(grs80, {{ProjCoordTransGeoKey, sh(1)}, {ProjLinearUnitsGeoKey, sh(9003)},
                    {ProjNatOriginLongGeoKey, dbl(10.5)}, {ProjNatOriginLatGeoKey, dbl(0.0)},
                    {ProjFalseEastingGeoKey, dbl(656166.666666667)}, {ProjFalseNorthingGeoKey, dbl(0.0)},
                    {ProjScaleAtNatOriginGeoKey, dbl(1.0)}}),
         "+proj=tmerc +lat_0=0 +lon_0=10.5 +k=1 +x_0=200000 +y_0=0 +ellps=GRS80 +units=us-ft", {8, 45, 13, 55}},
        {"utm named by ProjectionGeoKey, in feet",
         with(wgs84_axes(), {{ProjectedCSTypeGeoKey, sh(32767)}, {ProjectionGeoKey, sh(16032)},
                             {ProjLinearUnitsGeoKey, sh(9002)}}),
         "+proj=utm +zone=32 +ellps=WGS84 +units=ft", {6, 40, 12, 70}},
        {"utm named by ProjectionGeoKey",
         with(wgs84_axes(), {{ProjectedCSTypeGeoKey, sh(32767)}, {ProjectionGeoKey, sh(16032)}}), kUtm32Wgs84,
         {6, 40, 12, 70}},
        {"lambert conformal conic 2SP",
         on(grs80, {{ProjCoordTransGeoKey, sh(8)}, {ProjStdParallel1GeoKey, dbl(46.0)},
                    {ProjStdParallel2GeoKey, dbl(49.0)}, {ProjFalseOriginLongGeoKey, dbl(13.3333333333333)},
                    {ProjFalseOriginLatGeoKey, dbl(47.5)}, {ProjFalseOriginEastingGeoKey, dbl(400000.0)},
                    {ProjFalseOriginNorthingGeoKey, dbl(400000.0)}}),
         "+proj=lcc +lat_0=47.5 +lon_0=13.3333333333333 +lat_1=46 +lat_2=49 +x_0=400000 +y_0=400000 +ellps=GRS80",
         {9, 45, 18, 50}},
        {"lambert conformal conic 1SP",
         on({{{GeogEllipsoidGeoKey, sh(32767)},
              {GeogSemiMajorAxisGeoKey, dbl(6378249.2)},
              {GeogInvFlatteningGeoKey, dbl(293.466021293627)}}},
            {{ProjCoordTransGeoKey, sh(9)}, {ProjNatOriginLongGeoKey, dbl(2.0)}, {ProjNatOriginLatGeoKey, dbl(46.8)},
             {ProjFalseEastingGeoKey, dbl(600000.0)}, {ProjFalseNorthingGeoKey, dbl(200000.0)},
             {ProjScaleAtNatOriginGeoKey, dbl(0.99987742)}}),
         "+proj=lcc +lat_0=46.8 +lat_1=46.8 +lon_0=2 +k_0=0.99987742 +x_0=600000 +y_0=200000 +a=6378249.2 "
         "+rf=293.466021293627",
         {-4, 42, 8, 51}},
        {"albers equal area",
         on(grs80, {{ProjCoordTransGeoKey, sh(11)}, {ProjStdParallel1GeoKey, dbl(45.0)},
                    {ProjStdParallel2GeoKey, dbl(55.0)}, {ProjNatOriginLongGeoKey, dbl(15.0)},
                    {ProjNatOriginLatGeoKey, dbl(50.0)}, {ProjFalseEastingGeoKey, dbl(0.0)},
                    {ProjFalseNorthingGeoKey, dbl(0.0)}}),
         "+proj=aea +lat_0=50 +lon_0=15 +lat_1=45 +lat_2=55 +x_0=0 +y_0=0 +ellps=GRS80", {5, 40, 25, 60}},
        {"lambert azimuthal equal area",
         on(grs80, {{ProjCoordTransGeoKey, sh(10)}, {ProjFalseEastingGeoKey, dbl(4321000.0)},
                    {ProjFalseNorthingGeoKey, dbl(3210000.0)}, {ProjCenterLongGeoKey, dbl(10.0)},
                    {ProjCenterLatGeoKey, dbl(52.0)}}),
         "EPSG:3035", {-10, 35, 30, 70}},
        {"polar stereographic, standard parallel",
         on(wgs84, {{ProjCoordTransGeoKey, sh(15)}, {ProjNatOriginLatGeoKey, dbl(70.0)},
                    {ProjFalseEastingGeoKey, dbl(0.0)}, {ProjFalseNorthingGeoKey, dbl(0.0)},
                    {ProjScaleAtNatOriginGeoKey, dbl(1.0)}, {ProjStraightVertPoleLongGeoKey, dbl(-45.0)}}),
         "EPSG:3413", {-80, 60, 20, 85}},
        {"polar stereographic, scale at the pole",
         on(wgs84, {{ProjCoordTransGeoKey, sh(15)}, {ProjNatOriginLatGeoKey, dbl(90.0)},
                    {ProjFalseEastingGeoKey, dbl(2000000.0)}, {ProjFalseNorthingGeoKey, dbl(2000000.0)},
                    {ProjScaleAtNatOriginGeoKey, dbl(0.994)}, {ProjStraightVertPoleLongGeoKey, dbl(0.0)}}),
         "EPSG:5041", {-180, 65, 170, 89}},
        {"south polar stereographic",
         on(wgs84, {{ProjCoordTransGeoKey, sh(15)}, {ProjNatOriginLatGeoKey, dbl(-71.0)},
                    {ProjFalseEastingGeoKey, dbl(0.0)}, {ProjFalseNorthingGeoKey, dbl(0.0)},
                    {ProjScaleAtNatOriginGeoKey, dbl(1.0)}, {ProjStraightVertPoleLongGeoKey, dbl(0.0)}}),
         "EPSG:3031", {-180, -85, 170, -60}},
        {"oblique stereographic",
         on({{{GeogEllipsoidGeoKey, sh(32767)},
              {GeogSemiMajorAxisGeoKey, dbl(6377397.155)},
              {GeogInvFlatteningGeoKey, dbl(299.1528128)}}},
            {{ProjCoordTransGeoKey, sh(16)}, {ProjNatOriginLongGeoKey, dbl(5.38763888888889)},
             {ProjNatOriginLatGeoKey, dbl(52.1561605555556)}, {ProjFalseEastingGeoKey, dbl(155000.0)},
             {ProjFalseNorthingGeoKey, dbl(463000.0)}, {ProjScaleAtNatOriginGeoKey, dbl(0.9999079)}}),
         "+proj=sterea +lat_0=52.1561605555556 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 +y_0=463000 "
         "+ellps=bessel",
         {3.5, 50.8, 7, 53.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = find_grid_projection(&c.keys);
        ASSERT_TRUE(found.projection);
        // No EPSG code comes back, because ProjectedCSTypeGeoKey is user-defined in every case.
        EXPECT_FALSE(found.epsg_code);
        expect_matches_gdal(*found.projection, c.reference, c.box);
    }
}

TEST(GridProjection, EpsgCodeWinsOverEveryOtherKey) {
    // Keys of another projection and no ellipsoid: the database entry alone counts.
    const GeoKeySet keys = {{{ProjectedCSTypeGeoKey, sh(32633)}, {ProjCoordTransGeoKey, sh(7)}}};
    const auto found = find_grid_projection(&keys);
    // The result is the very object epsg_projection(32633) returns, and the code is reported too,
    // although the transformation key names another method.
    EXPECT_EQ(found.projection, epsg_projection(32633));
    EXPECT_EQ(found.epsg_code, 32633u);
}

TEST(GridProjection, CentralMeridianReachesTheServiceInRadians) {
    const auto keys = utm32_by_parameters();
    // The natural origin longitude of 9° comes out in radians: 9 × π/180 = 0.15707963267948966,
    // compared exactly.
    EXPECT_EQ(geo_key_projection_parameter(keys, 8802), 0.15707963267948966);
    EXPECT_EQ(geo_key_projection_parameter(keys, 8805), 0.9996);
    EXPECT_EQ(geo_key_projection_parameter(keys, 8806), 500000.0);
    // A parameter the keys do not hold and an unknown code both give an empty optional.
    EXPECT_FALSE(geo_key_projection_parameter(keys, 8823));
    EXPECT_FALSE(geo_key_projection_parameter(keys, 1234));
}

TEST(GridProjection, EllipsoidCodeWinsOverAxisKeys) {
    // Axes of no real ellipsoid beside the WGS 84 code.
    auto keys = with(utm32_by_parameters(), {{GeogEllipsoidGeoKey, sh(7030)},
                                             {GeogSemiMajorAxisGeoKey, dbl(6000000.0)},
                                             {GeogInvFlatteningGeoKey, dbl(100.0)}});
    const auto found = find_grid_projection(&keys);
    ASSERT_TRUE(found.projection);
    // The result still matches WGS 84 to a millimetre, so the axes of 6000000 m and 1/f = 100 were
    // ignored.
    expect_matches_gdal(*found.projection, kUtm32Wgs84, {6, 40, 12, 70});
}

TEST(GridProjection, SemiMinorAxisServesWhenNoFlatteningIsGiven) {
    auto keys = utm32_by_parameters();
    // With the inverse flattening gone, f must come from the semi-minor axis: (6378137 −
    // 6356752.314245179)/6378137 gives the WGS 84 flattening.
    keys.keys.erase(GeogInvFlatteningGeoKey);
    keys.keys[GeogSemiMinorAxisGeoKey] = dbl(6356752.314245179);
    const auto found = find_grid_projection(&keys);
    ASSERT_TRUE(found.projection);
    expect_matches_gdal(*found.projection, kUtm32Wgs84, {6, 40, 12, 70});
}

TEST(GridProjection, DeadEndsGiveNoProjection) {
    struct Case {
        const char* name;
        GeoKeySet keys;
        std::optional<std::uint32_t> epsg_code;
    };
    // Takes the set by value, so each case removes its key from its own copy.
    auto without = [](GeoKeySet s, std::uint16_t key) {
        s.keys.erase(key);
        return s;
    };
    // Most cases break one key of the valid UTM 32 set, so a failure points at that key alone.
    // Only the geographic case reports a code: 4326 is kept as epsg_code although it gives no
    // projection. In the cone case the standard parallels, 30 and −30, mirror each other about the
    // equator.
    const Case cases[] = {
        {"empty directory", {}, std::nullopt},
        {"mercator is not built", with(utm32_by_parameters(), {{ProjCoordTransGeoKey, sh(7)}}), std::nullopt},
        {"code without a method", with(utm32_by_parameters(), {{ProjCoordTransGeoKey, sh(2)}}), std::nullopt},
        {"code out of range", with(utm32_by_parameters(), {{ProjCoordTransGeoKey, sh(28)}}), std::nullopt},
        {"transformation as doubles", with(utm32_by_parameters(), {{ProjCoordTransGeoKey, dbl(1.0)}}), std::nullopt},
        {"false easting as two doubles",
         with(utm32_by_parameters(), {{ProjFalseEastingGeoKey, std::vector<double>{500000.0, 0.0}}}), std::nullopt},
        {"missing scale", without(utm32_by_parameters(), ProjScaleAtNatOriginGeoKey), std::nullopt},
        {"no ellipsoid", without(utm32_by_parameters(), GeogSemiMajorAxisGeoKey), std::nullopt},
        {"geographic code is recorded but not a projection",
         with(utm32_by_parameters(), {{ProjectedCSTypeGeoKey, sh(4326)}, {ProjCoordTransGeoKey, sh(7)}}), 4326u},
        {"cone PROJ refuses",
         with(wgs84_axes(), {{ProjCoordTransGeoKey, sh(8)}, {ProjStdParallel1GeoKey, dbl(30.0)},
                             {ProjStdParallel2GeoKey, dbl(-30.0)}, {ProjFalseOriginLongGeoKey, dbl(0.0)},
                             {ProjFalseOriginLatGeoKey, dbl(0.0)}, {ProjFalseOriginEastingGeoKey, dbl(0.0)},
                             {ProjFalseOriginNorthingGeoKey, dbl(0.0)}}),
         std::nullopt},
        {"origin beyond the pole",
         with(utm32_by_parameters(), {{ProjCoordTransGeoKey, sh(16)}, {ProjNatOriginLatGeoKey, dbl(120.0)}}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = find_grid_projection(&c.keys);
        EXPECT_FALSE(found.projection);
        // Both fields are checked: no projection, and an EPSG code only where the case expects
        // one.
        EXPECT_EQ(found.epsg_code, c.epsg_code);
    }
    // A null key set gives no projection.
    EXPECT_FALSE(find_grid_projection(nullptr).projection);
}

// The EPSG system a grid without a code is drawn in: the one whose database projection computes
// what the grid's keys build, near the place given. Systems of one conversion on one ellipsoid
// differ only in their datum; the grid's geographic system, then the area of use, then the lower
// code decide between them.
TEST(GridProjection, KeysWithoutACodeMatchTheEpsgSystemThatComputesTheSame) {
    // Only the ellipsoid code, no axes: these cases rely on the database entry 7019.
    const GeoKeySet grs80 = {{{GeogEllipsoidGeoKey, sh(7019)}, {ProjectedCSTypeGeoKey, sh(32767)}}};
    const GeoKeySet utm25s = with(grs80, {{ProjectionGeoKey, sh(16125)}});
    // The same zone written out: central meridian −33° and a false northing of 10000000 m for a
    // southern zone.
    const GeoKeySet utm25s_by_parameters =
        with(grs80, {{ProjCoordTransGeoKey, sh(1)}, {ProjNatOriginLatGeoKey, dbl(0.0)},
                     {ProjNatOriginLongGeoKey, dbl(-33.0)}, {ProjScaleAtNatOriginGeoKey, dbl(0.9996)},
                     {ProjFalseEastingGeoKey, dbl(500000.0)}, {ProjFalseNorthingGeoKey, dbl(10000000.0)}});
    const GeoKeySet utm33n = with(grs80, {{ProjectionGeoKey, sh(16033)}});
    const Point2 olinda{-34.86, -8.0}, germany{15.0, 52.0};
    struct Case {
        const char* what;
        GeoKeySet keys;
        Point2 at;
        std::optional<std::uint32_t> code;
    };
    // The feet case fails because the candidates work in metres; the last case's origin, scale and
    // offsets belong to no system.
    const Case cases[] = {
        {"UTM 25S on GRS80 by its zone: SIRGAS 2000 and 1995 alike, the lower code", utm25s, olinda, 31985},
        {"the same by its parameters", utm25s_by_parameters, olinda, 31985},
        {"the same on the geographic system of SIRGAS 1995",
         with(utm25s_by_parameters, {{GeographicTypeGeoKey, sh(4170)}}), olinda, 32000},
        {"UTM 25S on WGS 84 is no SIRGAS system",
         with(wgs84_axes(), {{ProjectedCSTypeGeoKey, sh(32767)}, {ProjectionGeoKey, sh(16125)}}), olinda, 32725},
        {"UTM 33N on GRS80 in Germany: ETRS89, not its northing-first twin", utm33n, germany, 25833},
        {"UTM 18N on GRS80 in Colombia: SIRGAS 2000, not Venezuela's REGVEN of a lower code",
         with(grs80, {{ProjectionGeoKey, sh(16018)}}), {-74.0, 4.6}, 31972},
        {"zone 32N on WGS 84 by its parameters", utm32_by_parameters(), {9.0, 50.0}, 32632},
        {"UTM 25S in feet matches no system in metres", with(utm25s, {{ProjLinearUnitsGeoKey, sh(9002)}}), olinda,
         std::nullopt},
        {"parameters no system has",
         with(utm25s_by_parameters,
              {{ProjNatOriginLatGeoKey, dbl(-8.1)}, {ProjNatOriginLongGeoKey, dbl(-34.9)},
               {ProjScaleAtNatOriginGeoKey, dbl(0.99987)}, {ProjFalseEastingGeoKey, dbl(150000.0)},
               {ProjFalseNorthingGeoKey, dbl(250000.0)}}),
         olinda, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GridProjection found = find_grid_projection(&c.keys);
        ASSERT_TRUE(found.projection);
        EXPECT_FALSE(found.epsg_code);
        // The point and two neighbours 0.2° away diagonally; the candidate must compute what the
        // grid's projection computes near them.
        const Point2 points[] = {c.at, {c.at.x - 0.2, c.at.y + 0.2}, {c.at.x + 0.2, c.at.y - 0.2}};
        // geographic_code comes from GeographicTypeGeoKey where set, which lets 4170 choose 32000
        // over the lower 31985.
        const auto match = match_epsg_projection(*found.projection, points, found.geographic_code);
        // Only the code is compared, and an absent match must be expected as absent.
        EXPECT_EQ(match ? std::optional(match->code) : std::nullopt, c.code);
    }
    // A single point is enough, and the match carries the system's name.
    const auto named = match_epsg_projection(*find_grid_projection(&utm25s).projection, std::array{olinda});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "SIRGAS 2000 / UTM zone 25S");
    // With no points there is nothing to compare the projections on, so there is no match.
    EXPECT_FALSE(match_epsg_projection(*find_grid_projection(&utm25s).projection, {}));
}

} // namespace
} // namespace quorlith

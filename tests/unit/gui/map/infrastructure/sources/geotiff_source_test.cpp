#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <fstream>
#include <thread>

#include "support/gdal_grid.h"
#include "support/gdal_reference.h"
#include "gui/map/infrastructure/render_queue.h"
#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "util/path_identity.h"
#include "quandrel/chunk_cache.h"
#include "support/log_capture.h"
#include "support/test_files.h"
#include "support/tiny_tiff.h"
#include "types/map_types/grid_types.h"

namespace quorlith {
namespace {

double terrain(int c, int r) { return 500.0 + 80.0 * std::sin(c * 0.05) * std::cos(r * 0.043) + 0.7 * c - 0.4 * r; }

std::shared_ptr<GeoTiffSource> must_open(const std::filesystem::path& path, const ProjectProjection& project) {
    auto r = GeoTiffSource::open(path, project);
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << path << ": " << *e;
        return nullptr;
    }
    return std::get<std::shared_ptr<GeoTiffSource>>(r);
}

std::string open_error(const std::filesystem::path& path) {
    auto r = GeoTiffSource::open(path, default_project_projection());
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    return "opened";
}

TileData tile_of(CpuResult r);

struct GdalFacts {
    Extent box; // pixel-corner box in the grid's own coordinates
    std::optional<std::uint32_t> epsg;
};

GdalFacts gdal_facts(const std::filesystem::path& path) {
    testing::gdal_init();
    testing::GdalDataset ds(GDALOpen(path.c_str(), GA_ReadOnly));
    EXPECT_TRUE(ds);
    double gt[6];
    GDALGetGeoTransform(ds.get(), gt);
    const double w = GDALGetRasterXSize(ds.get()), h = GDALGetRasterYSize(ds.get());
    GdalFacts f;
    const double xs[4] = {gt[0], gt[0] + w * gt[1], gt[0] + h * gt[2], gt[0] + w * gt[1] + h * gt[2]};
    const double ys[4] = {gt[3], gt[3] + w * gt[4], gt[3] + h * gt[5], gt[3] + w * gt[4] + h * gt[5]};
    f.box = {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
             *std::max_element(ys, ys + 4)};
    OGRSpatialReferenceH srs = GDALGetSpatialRef(ds.get());
    const char* name = srs ? OSRGetAuthorityName(srs, nullptr) : nullptr;
    const char* code = srs ? OSRGetAuthorityCode(srs, nullptr) : nullptr;
    if (name && code && std::string(name) == "EPSG") f.epsg = static_cast<std::uint32_t>(std::stoul(code));
    return f;
}

void expect_box_near(const Extent& a, const Extent& b, double tolerance) {
    EXPECT_NEAR(a.min_x, b.min_x, tolerance);
    EXPECT_NEAR(a.min_y, b.min_y, tolerance);
    EXPECT_NEAR(a.max_x, b.max_x, tolerance);
    EXPECT_NEAR(a.max_y, b.max_y, tolerance);
}

// Each fixture's extent, seen in its own projection, is GDAL's pixel-corner box,
// and its EPSG code is GDAL's.
TEST(GeoTiffSourceOpen, ExtentsAndCodesAgreeWithGdal) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::string srs;
        double left, top, pixel;
        std::vector<std::string> creation; // GTiff creation options
    };
    const Case cases[] = {
        {"utm33", "EPSG:32633", 401000, 5801000, 10, {}},
        {"utm32 south", "EPSG:32732", 500000, 7000000, 25, {"COMPRESS=DEFLATE", "TILED=YES"}},
        {"etrs89 utm33", "EPSG:25833", 300000, 6000000, 2, {"COMPRESS=LZW"}},
        {"laea", "EPSG:3035", 4321000, 3210000, 100, {"COMPRESS=PACKBITS"}},
        {"user tm", "+proj=tmerc +lat_0=0 +lon_0=10.5 +k=1 +x_0=200000 +y_0=0 +ellps=GRS80 +units=m", 190000,
         5600000, 5, {}},
        {"user tm in feet", "+proj=tmerc +lat_0=0 +lon_0=10.5 +k=1 +x_0=200000 +y_0=0 +ellps=GRS80 +units=us-ft",
         600000, 18000000, 10, {}},
        {"user utm", "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +y_0=0 +a=6378137 +rf=298.257223563 +units=m",
         480000, 5400000, 5, {}},
        {"lcc", "+proj=lcc +lat_0=47.5 +lon_0=13.3333333333333 +lat_1=46 +lat_2=49 +x_0=400000 +y_0=400000 +ellps=GRS80",
         390000, 410000, 10, {"ENDIANNESS=BIG"}},
        {"lcc 1sp", "+proj=lcc +lat_0=46.8 +lat_1=46.8 +lon_0=2 +k_0=0.99987742 +x_0=600000 +y_0=200000 +ellps=clrk80ign",
         590000, 210000, 10, {"BIGTIFF=YES"}},
        {"albers", "+proj=aea +lat_0=50 +lon_0=15 +lat_1=45 +lat_2=55 +x_0=0 +y_0=0 +ellps=GRS80", -5000, 5000, 10, {}},
        {"polar", "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=0 +y_0=0 +ellps=WGS84", -300000, -1200000, 50, {}},
        {"polar south", "EPSG:3031", -100000, 1500000, 50, {}},
        {"oblique stereographic",
         "+proj=sterea +lat_0=52.1561605555556 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 +y_0=463000 +ellps=bessel",
         150000, 470000, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".tif");
        testing::write_float_grid(path.string(), c.srs, 60, 40, c.left, c.top, c.pixel, terrain, c.creation);
        const GdalFacts facts = gdal_facts(path);
        auto own = MapProjection::from_proj_string(c.srs.starts_with("EPSG:")
                                                       ? epsg_projection(std::stoul(c.srs.substr(5)))->definition()
                                                       : c.srs);
        ASSERT_TRUE(own);
        const auto source = must_open(path, ProjectProjection{own, {0, 0}, 0, false});
        ASSERT_TRUE(source);
        expect_box_near(*source->extent(), facts.box, 1e-3);
        EXPECT_EQ(source->images().front().epsg_code, facts.epsg);
        EXPECT_EQ(source->images().front().width, 60u);

        // In the project projection the box holds GDAL's transform of every border corner.
        const auto project = default_project_projection();
        const auto in_project = must_open(path, project);
        std::vector<double> xs, ys;
        for (int k = 0; k <= 60; ++k) {
            xs.insert(xs.end(), {facts.box.min_x + k * c.pixel, facts.box.min_x + k * c.pixel});
            ys.insert(ys.end(), {facts.box.min_y, facts.box.max_y});
        }
        std::vector<double> lon = xs, lat = ys;
        ASSERT_TRUE(testing::gdal_project(c.srs, lon, lat, true));
        project.projection->from_lon_lat_degrees(lon, lat);
        const Extent e = *in_project->extent();
        for (std::size_t k = 0; k < lon.size(); ++k) {
            EXPECT_GE(lon[k], e.min_x - 1e-3);
            EXPECT_LE(lon[k], e.max_x + 1e-3);
            EXPECT_GE(lat[k], e.min_y - 1e-3);
            EXPECT_LE(lat[k], e.max_y + 1e-3);
        }
    }
}

TEST(GeoTiffSourceOpen, PixelIsPointAndRotationAsGdalReadsThem) {
    testing::TempDir dir;
    const auto area = dir / "area.tif";
    testing::write_float_grid(area.string(), "EPSG:25833", 50, 30, 400000, 5800000, 10, terrain);
    const auto point = dir / "point.tif";
    testing::must_run("gdal_translate", {"-q", "-mo", "AREA_OR_POINT=Point", area.string(), point.string()});
    const auto project = default_project_projection();
    const auto source = must_open(point, project);
    ASSERT_TRUE(source);
    expect_box_near(*source->extent(), gdal_facts(point).box, 1e-6);
    expect_box_near(*source->extent(), {400000, 5799700, 400500, 5800000}, 1e-6);

    // A rotated grid is stored as a transformation matrix.
    const auto rotated = dir / "rotated.tif";
    testing::gdal_init();
    {
        testing::write_float_grid(rotated.string(), "EPSG:25833", 50, 30, 0, 0, 1, terrain);
        testing::GdalDataset ds(GDALOpen(rotated.c_str(), GA_Update));
        double gt[6] = {400000, 8, 6, 5800000, 6, -8};
        GDALSetGeoTransform(ds.get(), gt);
    }
    const auto rot = must_open(rotated, project);
    ASSERT_TRUE(rot);
    expect_box_near(*rot->extent(), gdal_facts(rotated).box, 1e-6);
}

TEST(GeoTiffSourceOpen, RefusesWhatItCannotShow) {
    testing::TempDir dir;
    testing::write_float_grid((dir / "one row.tif").string(), "EPSG:25833", 40, 1, 0, 100, 1, terrain);
    testing::write_float_grid((dir / "one column.tif").string(), "EPSG:25833", 1, 40, 0, 100, 1, terrain);
    testing::write_float_grid((dir / "geographic.tif").string(), "EPSG:4326", 10, 10, 10, 50, 0.1, terrain);
    testing::must_run("gdal_create", {"-q", "-outsize", "10", "10", "-bands", "2", (dir / "two bands.tif").string()});
    testing::must_run("gdal_create", {"-q", "-outsize", "10", "10", (dir / "no georeferencing.tif").string()});
    EXPECT_EQ(open_error(dir / "one row.tif"), kGridTooSmall);
    EXPECT_EQ(open_error(dir / "one column.tif"), kGridTooSmall);
    EXPECT_EQ(open_error(dir / "geographic.tif"), "Insufficient Projection information.");
    // Two samples per pixel: the decoder or the layout check refuses them.
    EXPECT_NE(open_error(dir / "two bands.tif"), "opened");
    EXPECT_EQ(open_error(dir / "no georeferencing.tif"), "Insufficient Pixel Space Transformation info.");
    EXPECT_NE(open_error(dir / "missing.tif"), "opened");
}

// Broken or incomplete files end in an error text, never in a crash or a source
// that loads holes.
TEST(GeoTiffSourceOpen, BrokenFilesGiveAnError) {
    testing::TempDir dir;
    auto write_bytes = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    EXPECT_NE(open_error(write_bytes("empty.tif", "")), "opened");
    EXPECT_NE(open_error(write_bytes("garbage.tif", "this is no TIFF file at all")), "opened");
    EXPECT_NE(open_error(write_bytes("header only.tif", std::string("II*\0\xff\xff\0\0", 8))), "opened");

    // Georeferenced pixels, but no GeoKeys, or a user-defined system without its parameters.
    const std::vector<testing::TinyTag> placed = {testing::tiff_doubles(33550, {10, 10, 0}),
                                                  testing::tiff_doubles(33922, {0, 0, 0, 1000, 2000, 0})};
    testing::write_tiny_tiff((dir / "no geokeys.tif").string(), {{4, 4, std::vector<float>(16, 1.0f), placed}});
    auto user_defined = placed;
    user_defined.push_back(testing::tiff_shorts(34735, {1, 1, 0, 1, 3072, 0, 1, 32767}));
    testing::write_tiny_tiff((dir / "user defined.tif").string(), {{4, 4, std::vector<float>(16, 1.0f), user_defined}});
    EXPECT_EQ(open_error(dir / "no geokeys.tif"), kInsufficientProjection);
    EXPECT_EQ(open_error(dir / "user defined.tif"), kInsufficientProjection);

    // Directories intact, pixel data cut off: the open fails and says so, and where. A grid
    // that opened would lose every tile that needs the missing bytes without a word.
    const auto whole = dir / "whole.tif";
    testing::write_float_grid(whole.string(), "EPSG:25833", 200, 200, 0, 51200, 256, terrain);
    const auto cut = dir / "cut.tif";
    std::filesystem::copy_file(whole, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);
    const std::string cut_error = open_error(cut);
    EXPECT_EQ(cut_error.rfind("I/O Error: file is truncated: strip ", 0), 0u) << cut_error;
    EXPECT_NE(cut_error.find("of directory 0"), std::string::npos) << cut_error;
    const std::string cog_error = open_error(std::filesystem::path(QUANDREL_STRUCTURE_DIR) / "truncated_cog.tif");
    EXPECT_EQ(cog_error.rfind("I/O Error: file is truncated: tile ", 0), 0u) << cog_error;

    // An overview file cut short is one that cannot be read: the grid opens without it.
    testing::must_run("gdaladdo", {"-q", "-ro", whole.string(), "2", "4"});
    const auto ovr = overview_sidecar_path(whole);
    std::filesystem::resize_file(ovr, std::filesystem::file_size(ovr) - 16);
    const auto without_sidecar = must_open(whole, default_project_projection());
    ASSERT_TRUE(without_sidecar);
    EXPECT_FALSE(without_sidecar->sidecar_path());
    EXPECT_TRUE(without_sidecar->images().front().overviews.empty());
}

// GDAL's internal masks (NewSubfileType 4, and 5 for the masks of overviews) are neither
// images nor overviews; the image and its overviews open as without them.
TEST(GeoTiffSourceOpen, MaskDirectoriesAreSkipped) {
    const std::filesystem::path fixtures(QUANDREL_STRUCTURE_DIR);
    const auto project = default_project_projection();
    const auto strips = must_open(fixtures / "mask_strips.tif", project);
    ASSERT_TRUE(strips);
    ASSERT_EQ(strips->images().size(), 1u);
    EXPECT_TRUE(strips->images().front().overviews.empty());

    const auto cog = must_open(fixtures / "mask_cog.tif", project);
    ASSERT_TRUE(cog);
    ASSERT_EQ(cog->images().size(), 1u);
    EXPECT_EQ(cog->images().front().overviews,
              (std::vector<OverviewRef>{{OverviewRef::File::Main, 2}, {OverviewRef::File::Main, 3},
                                        {OverviewRef::File::Main, 4}}));
    EXPECT_TRUE(cog->pyramids_exist());
    // A coarse tile reads an overview, a fine one the image; neither touches a mask.
    const Extent e = *cog->extent();
    for (const std::int32_t level : {cog->level_range()->max, cog->level_range()->min}) {
        const double size = 256.0 * std::ldexp(1.0, level);
        const TileCoord tile{level, static_cast<std::int32_t>(std::floor((e.min_x + e.max_x) / 2 / size)),
                             static_cast<std::int32_t>(std::floor((e.min_y + e.max_y) / 2 / size))};
        const TileData data = tile_of(cog->load(tile, nullptr));
        const auto values = data.floats();
        EXPECT_GT(std::count_if(values.begin(), values.end(), [](float v) { return !std::isnan(v); }), 1000)
            << "level " << level;
    }
}

// The sample formats a grid may have, and which of them honour the nodata tag.
TEST(GeoTiffSourceOpen, SampleFormatsAndNodata) {
    testing::TempDir dir;
    const auto base = dir / "base.tif";
    // 64 x 64 pixels of 4 units over [0, 256) x [0, 256): tile (0, 0, 0) holds the
    // grid, one sample per unit. Pixels 20 to 29 in both directions hold 7.
    testing::write_float_grid(base.string(), "EPSG:25833", 64, 64, 0, 256, 4, [](int c, int r) {
        return c >= 20 && c < 30 && r >= 20 && r < 30 ? 7.0 : 20.0 + (c + r) % 50;
    });
    struct Case {
        const char* type;
        const char* nodata;
        bool opens;
        bool hole_is_nan;
    };
    const Case cases[] = {
        {"Byte", "7", true, false}, // 8-bit grids ignore the tag
        {"UInt16", "none", true, false},
        {"UInt16", "7", false, false}, // 16-bit grids with the tag are refused
        {"UInt32", "7", true, true},
        {"Float32", "7", true, true},
        {"Float64", "7", true, true},
        {"Int16", "none", false, false},
        {"Int32", "none", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " nodata " + c.nodata);
        const auto path = dir / (std::string(c.type) + "-" + c.nodata + ".tif");
        testing::must_run("gdal_translate", {"-q", "-ot", c.type, "-a_nodata", c.nodata, base.string(), path.string()});
        auto opened = GeoTiffSource::open(path, default_project_projection());
        if (!c.opens) {
            EXPECT_TRUE(std::holds_alternative<std::string>(opened));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<GeoTiffSource>>(opened)) << std::get<std::string>(opened);
        const auto& source = std::get<std::shared_ptr<GeoTiffSource>>(opened);
        EXPECT_EQ(source->channel_layout(), ChannelLayout::Float);
        const TileData tile = tile_of(source->load({0, 0, 0}, nullptr));
        EXPECT_FLOAT_EQ(tile.at(10, 245), 24.25f); // pixel (2.625, 2.625): 20 + c + r at (2.125, 2.125)
        const float hole = tile.at(100, 155);      // pixel (25.125, 25.125)
        if (c.hole_is_nan)
            EXPECT_TRUE(std::isnan(hole)) << hole;
        else
            EXPECT_EQ(hole, 7.0f);
    }
}

// Without a single readable directory set no tile could ever load: the open fails.
TEST(GeoTiffSourceOpen, NoDirectorySetIsRefused) {
    testing::TempDir dir;
    const auto path = dir / "dem.tif";
    testing::write_float_grid(path.string(), "EPSG:25833", 20, 20, 0, 100, 1, terrain);
    auto none = GeoTiffSource::open(path, default_project_projection(), 0u);
    ASSERT_TRUE(std::holds_alternative<std::string>(none));
    EXPECT_EQ(std::get<std::string>(none), kNoDirectorySet);
    auto one = GeoTiffSource::open(path, default_project_projection(), 1u);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<GeoTiffSource>>(one));
    EXPECT_EQ(std::get<std::shared_ptr<GeoTiffSource>>(one)->directory_set_count(), 1u);
}

TEST(GeoTiffSourceOpen, ChannelLayouts) {
    testing::TempDir dir;
    const auto base = dir / "base.tif";
    testing::write_float_grid(base.string(), "EPSG:25833", 20, 20, 0, 100, 1, terrain);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        ChannelLayout layout;
    };
    const Case cases[] = {
        {"rgb", {"-b", "1", "-b", "1", "-b", "1"}, ChannelLayout::Rgb},
        {"rgba", {"-b", "1", "-b", "1", "-b", "1", "-b", "1", "-co", "ALPHA=YES"}, ChannelLayout::Rgba},
        // A fourth sample that is not marked as alpha.
        {"four bands", {"-b", "1", "-b", "1", "-b", "1", "-b", "1"}, ChannelLayout::Rgb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".tif");
        std::vector<std::string> args = {"-q", "-scale", "-ot", "Byte", "-a_nodata", "none", "-co", "PHOTOMETRIC=RGB", "-co", "INTERLEAVE=PIXEL"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {base.string(), path.string()});
        testing::must_run("gdal_translate", args);
        const auto source = must_open(path, default_project_projection());
        ASSERT_TRUE(source);
        EXPECT_EQ(source->channel_layout(), c.layout);
        EXPECT_EQ(source->outputs().front().name, "RGBA");
        EXPECT_EQ(source->outputs().front().kind, TileDataKind::Rgba);
    }
}

// Overviews inside the file and in the sidecar that `gdaladdo -ro` writes.
TEST(GeoTiffSourceOpen, OverviewsWhereGdaladdoPutsThem) {
    testing::TempDir dir;
    const auto project = default_project_projection();
    auto make = [&](const std::string& name) {
        const auto path = dir / name;
        testing::write_float_grid(path.string(), "EPSG:25833", 1300, 1100, 400000, 5800000, 1, terrain);
        return path;
    };
    {
        testing::LogCapture logs;
        const auto bare = must_open(make("bare.tif"), project);
        ASSERT_TRUE(bare);
        EXPECT_FALSE(bare->pyramids_exist());
        EXPECT_EQ(bare->get_parameter("pyramids_exist"), 0.0f);
        EXPECT_EQ(logs.count(log::Level::Warn, "Missing some recommended pyramid entries, loading the image may be slow."), 1u);
    }
    const auto internal = make("internal.tif");
    testing::must_run("gdaladdo", {"-q", internal.string()});
    const auto with_internal = must_open(internal, project);
    ASSERT_TRUE(with_internal);
    EXPECT_TRUE(with_internal->pyramids_exist());
    EXPECT_EQ(with_internal->get_parameter("pyramids_exist"), 1.0f);
    EXPECT_EQ(with_internal->images().front().overviews,
              (std::vector<OverviewRef>{{OverviewRef::File::Main, 1}, {OverviewRef::File::Main, 2},
                                        {OverviewRef::File::Main, 3}}));
    EXPECT_FALSE(with_internal->sidecar_path());

    for (const std::string name : {"external.tif", "no extension"}) {
        SCOPED_TRACE(name);
        const auto path = make(name);
        testing::must_run("gdaladdo", {"-q", "-ro", path.string()});
        const auto source = must_open(path, project);
        ASSERT_TRUE(source);
        EXPECT_TRUE(source->pyramids_exist());
        EXPECT_EQ(source->sidecar_path(), overview_sidecar_path(path));
        EXPECT_EQ(source->images().front().overviews,
                  (std::vector<OverviewRef>{{OverviewRef::File::Sidecar, 0}, {OverviewRef::File::Sidecar, 1},
                                            {OverviewRef::File::Sidecar, 2}}));
    }
    // Internal overviews and a sidecar beside them: both are used.
    std::filesystem::copy_file(dir / "external.tif.ovr", overview_sidecar_path(internal));
    const auto both = must_open(internal, project);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->images().front().overviews.size(), 6u);
    EXPECT_EQ(both->images().front().overviews[3], (OverviewRef{OverviewRef::File::Sidecar, 0}));
}

TEST(GeoTiffSourceOpen, SampleValueTagsSeedTheRange) {
    testing::TempDir dir;
    using testing::tiff_doubles;
    using testing::tiff_shorts;
    struct Case {
        const char* name;
        std::vector<testing::TinyTag> tags;
        std::optional<ValueRange> seed;
    };
    const Case cases[] = {
        {"doubles", {tiff_doubles(340, {12.5}), tiff_doubles(341, {812.0})}, ValueRange{12.5f, 812.0f}},
        {"equal", {tiff_doubles(340, {5.0}), tiff_doubles(341, {5.0})}, std::nullopt},
        {"shorts", {tiff_shorts(280, {3}), tiff_shorts(281, {9})}, std::nullopt},
        {"only one", {tiff_doubles(340, {1.0})}, std::nullopt},
        {"fallback to the unsigned tags", {tiff_doubles(280, {-2.0}), tiff_doubles(281, {7.0})}, ValueRange{-2.0f, 7.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tags = testing::tiny_georef(1000, 2000, 10);
        tags.insert(tags.end(), c.tags.begin(), c.tags.end());
        const auto path = dir / "tags.tif";
        testing::write_tiny_tiff(path.string(), {{4, 4, std::vector<float>(16, 1.0f), tags}});
        const auto source = must_open(path, default_project_projection());
        ASSERT_TRUE(source);
        EXPECT_EQ(source->value_range({}), c.seed);
    }
}

// A sample-value tag of inf, or of a double beyond the float range, states no bound: the
// data loaded sets that end, as for NaN, and the finite tag keeps the other.
TEST(GeoTiffSourceLoad, SampleValueTagsOfInfGiveWayToTheLoadedData) {
    testing::TempDir dir;
    using testing::tiff_doubles;
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double min_tag, max_tag;
        std::optional<float> min, max; // none: the loaded data's
    };
    const Case cases[] = {
        {"max inf", 12.5, inf, 12.5f, std::nullopt},
        {"min -inf", -inf, 812.0, std::nullopt, 812.0f},
        {"both inf", inf, inf, std::nullopt, std::nullopt},
        {"beyond floats", -1e300, 1e300, std::nullopt, std::nullopt},
    };
    std::vector<float> pixels(64);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 100.0f + static_cast<float>(i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tags = testing::tiny_georef(0, 256, 10);
        tags.push_back(tiff_doubles(340, {c.min_tag}));
        tags.push_back(tiff_doubles(341, {c.max_tag}));
        const auto path = dir / "tags.tif";
        testing::write_tiny_tiff(path.string(), {{8, 8, pixels, tags}});
        const auto source = must_open(path, default_project_projection());
        ASSERT_TRUE(source);
        const auto declared = source->value_range({});
        EXPECT_FALSE(declared && (std::isinf(declared->min) || std::isinf(declared->max)));

        const TileData tile = tile_of(source->load({0, 0, 0}, nullptr));
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (const float v : tile.floats())
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        ASSERT_LE(lo, hi);
        const auto range = source->value_range({});
        ASSERT_TRUE(range);
        EXPECT_EQ(range->min, c.min.value_or(lo));
        EXPECT_EQ(range->max, c.max.value_or(hi));
    }
}

TEST(GeoTiffSourceOpen, ReducedResolutionDirectories) {
    testing::TempDir dir;
    const auto path = dir / "pages.tif";
    auto reduced = testing::tiny_georef(1000, 2000, 10);
    reduced.push_back(testing::tiff_longs(254, {1}));
    // The image is the second directory, placed by the first directory's tags.
    testing::write_tiny_tiff(path.string(), {{4, 4, std::vector<float>(16, 1.0f), reduced},
                                             {8, 8, std::vector<float>(64, 2.0f), testing::tiny_georef(0, 0, 1)}});
    const auto source = must_open(path, default_project_projection());
    ASSERT_TRUE(source);
    ASSERT_EQ(source->images().size(), 1u);
    EXPECT_EQ(source->images().front().directory_index, 1u);
    expect_box_near(*source->extent(), {1000, 1920, 1080, 2000}, 1e-6);
    EXPECT_TRUE(source->images().front().overviews.empty());

    testing::write_tiny_tiff(path.string(), {{8, 8, std::vector<float>(64, 2.0f), testing::tiny_georef(0, 0, 1)},
                                             {4, 4, std::vector<float>(16, 1.0f), reduced},
                                             {2, 2, std::vector<float>(4, 1.0f), reduced}});
    const auto with_overviews = must_open(path, default_project_projection());
    ASSERT_TRUE(with_overviews);
    EXPECT_EQ(with_overviews->images().front().overviews,
              (std::vector<OverviewRef>{{OverviewRef::File::Main, 1}, {OverviewRef::File::Main, 2}}));

    testing::write_tiny_tiff(path.string(), {{4, 4, std::vector<float>(16, 1.0f), reduced}});
    EXPECT_EQ(open_error(path), kNoImage);
}

TEST(GeoTiffSourceOpen, LevelRangeHashAndParameters) {
    testing::TempDir dir;
    const auto path = dir / "dem.tif";
    testing::write_float_grid(path.string(), "EPSG:25833", 300, 200, 400000, 5800000, 2, terrain);
    const auto source = must_open(path, default_project_projection());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->level_range(), (LevelRange{1, 2})); // 600 x 400 units, 2 per pixel
    EXPECT_TRUE(source->pyramids_exist());
    EXPECT_EQ(source->name(), "GeoTiffFloatSource");
    ASSERT_EQ(source->parameter_names().size(), 1u);
    EXPECT_EQ(source->parameter_names()[0], "pyramids_exist");
    EXPECT_FALSE(source->get_parameter("other"));
    EXPECT_GE(source->directory_set_count(), 1u);
    EXPECT_EQ(path_hash(dir.path() / "dem.tif"), source->source_hash());
    EXPECT_EQ(path_hash(dir.path().string() + "//./dem.tif"), source->source_hash());
    EXPECT_NE(path_hash(dir.path() / "dem2.tif"), source->source_hash());
}

TileData tile_of(CpuResult r) {
    if (auto* e = std::get_if<StepError>(&r)) ADD_FAILURE() << e->text;
    if (!std::holds_alternative<TileData>(r)) return TileData::nan();
    return std::move(std::get<TileData>(r));
}

// Through the decoder, tiles are those of the same load step reading with GDAL,
// at full resolution and from gdaladdo's overviews, also from several threads.
TEST(GeoTiffSourceLoad, DecoderTilesEqualGdalReadTiles) {
    testing::TempDir dir;
    const auto path = dir / "dem.tif";
    testing::write_float_grid(path.string(), "EPSG:32633", 1500, 1200, 401234, 5801234, 1,
                              [](int c, int r) { return (c - 700) * (c - 700) + (r - 600) * (r - 600) < 900 ? std::nan("") : terrain(c, r); },
                              {"COMPRESS=DEFLATE", "TILED=YES", "PREDICTOR=3"});
    testing::must_run("gdaladdo", {"-q", "-ro", "-r", "average", path.string()});
    const auto project = default_project_projection();
    const auto source = must_open(path, project);
    ASSERT_TRUE(source);
    testing::GdalGridReader gdal(path.string());
    TileLoadParams params;
    const GeoTiffImage& image = source->images().front();
    params.grid_projection = image.projection;
    params.project = project;
    params.model_to_pixel = image.model_to_pixel;
    params.size = {image.width, image.height};
    params.extent = image.extent;
    params.overview_count = image.overviews.size();
    params.value_range = std::make_shared<Guarded<std::optional<ValueRange>>>();
    std::vector<TileCoord> tiles;
    for (std::int32_t level : {-1, 1, 3}) {
        const double size = 256.0 * std::ldexp(1.0, level);
        const Extent& e = image.extent;
        for (double y = e.min_y; y < e.max_y; y += (e.max_y - e.min_y) / 2.5)
            for (double x = e.min_x; x < e.max_x; x += (e.max_x - e.min_x) / 2.5)
                tiles.push_back({level, static_cast<std::int32_t>(std::floor(x / size)), static_cast<std::int32_t>(std::floor(y / size))});
    }
    std::vector<TileData> expected;
    for (const auto& t : tiles) expected.push_back(tile_of(load_tile(params, t, gdal, nullptr)));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&] {
            for (std::size_t i = 0; i < tiles.size(); ++i) {
                const TileData t = tile_of(source->load(tiles[i], nullptr));
                if (!t.bitwise_equal(expected[i])) ++mismatches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    const auto range = source->value_range({});
    ASSERT_TRUE(range);
    EXPECT_LT(range->min, range->max);
}

// The chunk cache changes no value: every tile, also from the overviews beside the file, is the
// same with no cache, with one too small to keep much (evicting all the time) and with the
// process-wide one, on several threads. Neighbouring tiles find chunks already decoded, and no
// budget is ever exceeded.
TEST(GeoTiffSourceLoad, ChunkCacheGivesTheSameTilesWithinItsBudget) {
    testing::TempDir dir;
    const auto path = dir / "dem.tif";
    // Strips of 8 rows: each one is crossed by every window along a row of tiles.
    testing::write_float_grid(path.string(), "EPSG:25833", 1400, 1100, 400000, 5801100, 1, terrain,
                              {"COMPRESS=DEFLATE", "PREDICTOR=3", "BLOCKYSIZE=8"});
    testing::must_run("gdaladdo", {"-q", "-ro", "-r", "average", path.string()});
    const std::uint64_t small = 64 * quandrel::ChunkCache::charge(1400 * 8 * 4);
    const std::shared_ptr<quandrel::ChunkCache> caches[3] = {nullptr, std::make_shared<quandrel::ChunkCache>(small),
                                                             shared_geotiff_chunk_cache()};
    std::shared_ptr<GeoTiffSource> sources[3];
    for (int k = 0; k < 3; ++k) {
        auto r = GeoTiffSource::open(path, default_project_projection(), 4u, caches[k]);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<GeoTiffSource>>(r));
        sources[k] = std::get<std::shared_ptr<GeoTiffSource>>(r);
    }
    EXPECT_EQ(sources[0]->chunk_cache(), nullptr);
    // Every tile over the grid at a level below, at and above one pixel per map unit.
    std::vector<TileCoord> tiles;
    const Extent e = *sources[0]->extent();
    for (std::int32_t level : {-1, 0, 2}) {
        const double size = 256.0 * std::ldexp(1.0, level);
        for (auto y = static_cast<std::int32_t>(std::floor(e.min_y / size)); y * size < e.max_y; ++y)
            for (auto x = static_cast<std::int32_t>(std::floor(e.min_x / size)); x * size < e.max_x; ++x)
                tiles.push_back({level, x, y});
    }
    std::vector<CpuResult> plain;
    for (const auto& t : tiles) plain.push_back(sources[0]->load(t, nullptr));
    int with_data = 0;
    for (const auto& r : plain) with_data += std::holds_alternative<TileData>(r);
    ASSERT_GT(with_data, 20);
    for (int k = 1; k < 3; ++k) {
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int th = 0; th < 4; ++th)
            threads.emplace_back([&, th] {
                for (std::size_t i = 0; i < tiles.size(); ++i) {
                    const std::size_t j = (i + 7 * th) % tiles.size();
                    const CpuResult r = sources[k]->load(tiles[j], nullptr);
                    const auto* got = std::get_if<TileData>(&r);
                    const auto* want = std::get_if<TileData>(&plain[j]);
                    if ((got == nullptr) != (want == nullptr) || (got && !got->bitwise_equal(*want))) ++mismatches;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(mismatches.load(), 0) << "cache " << k;
        const auto stats = sources[k]->chunk_cache()->stats();
        EXPECT_GT(stats.hits, stats.misses) << "cache " << k;
        EXPECT_LE(stats.peak_bytes, caches[k]->budget());
    }
    EXPECT_GT(sources[1]->chunk_cache()->stats().evictions, 0u);
}

// The render pool loads every tile of striped grids as the map maker asks for them (row by row,
// each layer's tile beside the others'), one grid alone and three at once, on one, two and four
// pool threads. With room for what the threads read, every strip is decoded once, however the
// threads meet on one. With little room the cache stays within its budget and decodes no more than
// the loads do without keeping anything, also when each thread's tile crosses its strips in three
// windows (a tile over 1024 pixels) and three such bands together overflow the budget: a grid whose
// band finds room decodes its strips whole and keeps them for its next tiles, whatever the other
// grids' tiles read in between, and the others decode what they need. The tiles are the same
// either way.
TEST(GeoTiffSourceLoad, LoaderPoolDecodesEachStripOnce) {
    testing::TempDir dir;
    constexpr int kW = 2048, kH = 1024;
    for (int rows : {1, 16})
        testing::write_float_grid((dir / ("strips" + std::to_string(rows) + ".tif")).string(), "EPSG:25833", kW, kH,
                                  400000, 5801024, 1, terrain, {"COMPRESS=DEFLATE", "BLOCKYSIZE=" + std::to_string(rows)});
    struct Case {
        const char* what;
        int rows_per_strip;
        int grids;
        std::int32_t level;
        std::uint64_t room_rows; // image rows of strips the budget holds; 0: twice every strip of every grid
    };
    const Case cases[] = {
        {"one-row strips, one grid", 1, 1, 0, 0},
        {"one-row strips, three grids", 1, 3, 0, 0},
        {"16-row strips, one grid", 16, 1, 0, 0},
        {"16-row strips, three grids", 16, 3, 0, 0},
        {"one-row strips, three grids, room for one row of tiles", 1, 3, 0, 300},
        {"16-row strips, three grids, room for one row of tiles", 16, 3, 0, 300},
        {"one-row strips, three grids, three windows across, room for two bands", 1, 3, 2, 1100},
        {"16-row strips, three grids, three windows across, room for two bands", 16, 3, 2, 1100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir / ("strips" + std::to_string(c.rows_per_strip) + ".tif");
        const std::uint64_t strips = kH / c.rows_per_strip;
        const std::uint64_t strip_charge = quandrel::ChunkCache::charge(std::uint64_t{kW} * 4 * c.rows_per_strip);
        const std::uint64_t budget = c.room_rows == 0 ? 2 * c.grids * strips * strip_charge
                                                      : (c.room_rows / c.rows_per_strip + 2) * strip_charge;

        // Each run opens its own sources, so no strip is decoded before it starts. Sources of one
        // file keep their chunks apart, as the sources of different files do.
        auto load_all = [&](std::size_t threads, std::uint64_t cache_budget, std::vector<CpuResult>& results) {
            auto cache = std::make_shared<quandrel::ChunkCache>(cache_budget);
            std::vector<std::shared_ptr<GeoTiffSource>> sources;
            for (int g = 0; g < c.grids; ++g) {
                auto r = GeoTiffSource::open(path, default_project_projection(), 4u, cache);
                if (!std::holds_alternative<std::shared_ptr<GeoTiffSource>>(r)) return cache;
                sources.push_back(std::get<std::shared_ptr<GeoTiffSource>>(r));
            }
            const Extent e = *sources.front()->extent();
            const double size = 256.0 * std::ldexp(1.0, c.level);
            std::vector<std::pair<int, TileCoord>> jobs;
            for (auto y = static_cast<std::int32_t>(std::floor(e.min_y / size)); y * size < e.max_y; ++y)
                for (auto x = static_cast<std::int32_t>(std::floor(e.min_x / size)); x * size < e.max_x; ++x)
                    for (int g = 0; g < c.grids; ++g) jobs.push_back({g, TileCoord{c.level, x, y}});
            results.clear();
            for (std::size_t i = 0; i < jobs.size(); ++i) results.emplace_back(EmptyTile{});
            // Every step is made before the pool runs any, as the render queue makes them when
            // the map maker asks for the tiles in view.
            std::vector<CpuStepFn> steps;
            for (const auto& [g, tile] : jobs) {
                ComputeSteps made;
                sources[g]->compute(TileRequest{SlotId{}, tile.level, tile.x, tile.y}, made);
                steps.push_back(std::get<CpuStep>(made.front()).take_function());
            }
            RenderPool pool(threads);
            for (std::size_t i = 0; i < jobs.size(); ++i)
                pool.spawn([&results, i, step = std::move(steps[i])] { results[i] = step(make_cancel_flag()); });
            pool.wait_idle();
            return cache;
        };
        // A cache of no room keeps nothing: it only counts what the loads decode, the same on any
        // number of threads.
        std::vector<CpuResult> plain;
        const auto none = load_all(4, 0, plain);
        ASSERT_GE(plain.size(), 6u * c.grids);
        RecordProperty(std::string(c.what) + ", without a cache: bytes decoded", std::to_string(none->stats().decoded_bytes));
        for (std::size_t threads : {1u, 2u, 4u}) {
            SCOPED_TRACE(::testing::Message() << threads << " pool threads");
            std::vector<CpuResult> cached;
            const auto cache = load_all(threads, budget, cached);
            ASSERT_EQ(cached.size(), plain.size());
            int mismatches = 0;
            for (std::size_t i = 0; i < plain.size(); ++i) {
                const auto* want = std::get_if<TileData>(&plain[i]);
                const auto* got = std::get_if<TileData>(&cached[i]);
                ASSERT_NE(want, nullptr) << i;
                if (got == nullptr || !got->bitwise_equal(*want)) ++mismatches;
            }
            EXPECT_EQ(mismatches, 0);
            const auto st = cache->stats();
            EXPECT_LE(st.peak_bytes, budget);
            // The figures, in the test's XML report.
            RecordProperty(std::string(c.what) + ", " + std::to_string(threads) + " pool threads: bytes decoded",
                           std::to_string(st.decoded_bytes));
            if (c.room_rows == 0) {
                EXPECT_EQ(st.decodes, strips * c.grids) << "decodes per strip: " << double(st.decodes) / (strips * c.grids);
                EXPECT_EQ(st.evictions, 0u);
            } else {
                EXPECT_LE(st.decoded_bytes, none->stats().decoded_bytes)
                    << "decoded " << double(st.decoded_bytes) / double(none->stats().decoded_bytes)
                    << " of the bytes decoded without a cache";
            }
        }
    }
}

// Two grids load one row of tiles by turns, with room in the cache for one band of strips. The
// grid whose band finds room keeps it pinned until the last step of its row has ended, so its
// tiles find the strips its first tile decoded whole, although the other grid's tiles read in
// between; those decode what they need, as without a cache. Dropping the last step unrun lets the
// band go.
TEST(GeoTiffSourceLoad, ARowKeepsItsBandUntilItsLastStepEnds) {
    testing::TempDir dir;
    const auto path = dir / "strips.tif";
    constexpr int kW = 2048, kH = 512;
    // Tiles 1563 to 1570 across, rows 22656 and 22657: the tiles of a row share their strips.
    testing::write_float_grid(path.string(), "EPSG:25833", kW, kH, 400128, 5800448, 1, terrain,
                              {"COMPRESS=DEFLATE", "BLOCKYSIZE=1"});
    struct Run {
        std::uint64_t decoded = 0;
        std::uint64_t pinned_while_pending = 0;
        std::uint64_t pinned_after = 0;
    };
    auto run = [&](std::uint64_t budget) {
        Run out;
        auto cache = std::make_shared<quandrel::ChunkCache>(budget);
        std::shared_ptr<GeoTiffSource> grids[2];
        for (auto& g : grids) {
            auto r = GeoTiffSource::open(path, default_project_projection(), 1u, cache);
            if (!std::holds_alternative<std::shared_ptr<GeoTiffSource>>(r)) return out;
            g = std::get<std::shared_ptr<GeoTiffSource>>(r);
        }
        std::vector<CpuStepFn> steps; // grid 0's and grid 1's tile, tile by tile
        for (std::int32_t x = 1563; x <= 1570; ++x)
            for (const auto& g : grids) {
                ComputeSteps made;
                g->compute(TileRequest{SlotId{}, 0, x, 22657}, made);
                steps.push_back(std::get<CpuStep>(made.front()).take_function());
            }
        const std::size_t last_of_first = steps.size() - 2;
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (i != last_of_first) {
                EXPECT_TRUE(std::holds_alternative<TileData>(steps[i](make_cancel_flag()))) << i;
            }
        out.pinned_while_pending = cache->stats().pinned_bytes;
        steps[last_of_first] = nullptr;
        out.pinned_after = cache->stats().pinned_bytes;
        out.decoded = cache->stats().decoded_bytes;
        return out;
    };
    const std::uint64_t strip = quandrel::ChunkCache::charge(kW * 4);
    const Run none = run(0), cached = run(300 * strip);
    ASSERT_GT(none.decoded, 0u);
    EXPECT_LE(cached.decoded, none.decoded) << "decoded " << double(cached.decoded) / double(none.decoded)
                                            << " of the bytes decoded without a cache";
    EXPECT_EQ(cached.pinned_while_pending, 257 * strip); // the top row's 256 rows and one below
    EXPECT_EQ(cached.pinned_after, 0u);
}

// Whole tiles through the decoder agree with gdalwarp, for a grid in the project
// projection and one in the neighbouring UTM zone on another datum.
TEST(GeoTiffSourceLoad, TilesMatchGdalwarp) {
    testing::TempDir dir;
    auto hole = [](int c, int r) { return (c - 120) * (c - 120) + (r - 90) * (r - 90) < 150 ? std::nan("") : terrain(c, r); };
    const std::pair<const char*, double> fixtures[] = {{"EPSG:25833", 401234.5}, {"EPSG:32632", 795000.0}};
    for (const auto& [srs, left] : fixtures) {
        SCOPED_TRACE(srs);
        const auto path = dir / "dem.tif";
        testing::write_float_grid(path.string(), srs, 400, 300, left, 5801234.5, 10, hole, {"COMPRESS=LZW", "PREDICTOR=3"});
        const auto source = must_open(path, default_project_projection());
        ASSERT_TRUE(source);
        testing::expect_tiles_match_gdalwarp(path.string(), *source->extent(), 10.0,
                                             [&](TileCoord t) { return source->load(t, nullptr); });
        std::filesystem::remove(path);
    }
}

// Records which level each tile reads.
class RecordingReader : public GridReader {
public:
    explicit RecordingReader(GridReader& inner) : inner_(inner) {}
    std::vector<std::optional<std::size_t>> opened;
    std::optional<RasterSize> overview_size(std::size_t i) override { return inner_.overview_size(i); }
    std::variant<std::unique_ptr<LevelReader>, std::string> open_level(std::optional<std::size_t> overview) override {
        opened.push_back(overview);
        return inner_.open_level(overview);
    }

private:
    GridReader& inner_;
};

// On the levels gdaladdo builds (1/2 ... 1/16 of 3000 x 2400), a tile reads the
// coarsest one with more than 512 pixels across its window.
TEST(GeoTiffSourceLoad, OverviewChoiceOnGdaladdoLevels) {
    testing::TempDir dir;
    const auto path = dir / "dem.tif";
    testing::write_float_grid(path.string(), "EPSG:25833", 3000, 2400, 0, 2400, 1, terrain, {"COMPRESS=DEFLATE", "TILED=YES"});
    testing::must_run("gdaladdo", {"-q", "-ro", path.string()});
    const auto source = must_open(path, default_project_projection());
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->pyramids_exist());
    const GeoTiffImage& image = source->images().front();
    ASSERT_EQ(image.overviews.size(), 4u);
    testing::GdalGridReader gdal(path.string());
    RecordingReader reader(gdal);
    TileLoadParams params;
    params.grid_projection = image.projection;
    params.project = default_project_projection();
    params.model_to_pixel = image.model_to_pixel;
    params.size = {image.width, image.height};
    params.extent = image.extent;
    params.overview_count = image.overviews.size();
    const std::pair<TileCoord, std::optional<std::size_t>> cases[] = {
        {{1, 2, 2}, std::nullopt},      // 512 pixels across: full resolution
        {{2, 1, 1}, std::nullopt},      // 1024 across: the half level has exactly 512, not more
        {{3, 0, 0}, std::size_t{0}},    // 2048 across: the half level
        {{4, 0, 0}, std::size_t{1}},    // the whole 3000: the quarter level (750)
    };
    for (const auto& [tile, level] : cases) {
        reader.opened.clear();
        (void)tile_of(load_tile(params, tile, reader, nullptr));
        ASSERT_EQ(reader.opened.size(), 1u);
        EXPECT_EQ(reader.opened[0], level) << "level " << tile.level;
    }
}

TEST(GeoTiffSourceLoad, ComputeGivesOneCpuStep) {
    testing::TempDir dir;
    const auto path = dir / "dem.tif";
    testing::write_float_grid(path.string(), "EPSG:25833", 100, 100, 1000, 2000, 10, terrain);
    const auto source = must_open(path, default_project_projection());
    ASSERT_TRUE(source);
    ComputeSteps steps;
    source->compute({SlotId{SourceId{1}, "Float", TileDataKind::Float}, 2, 1, 1}, steps);
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_EQ(steps[0].index(), 1u);
    auto fn = std::get<CpuStep>(steps[0]).take_function();
    const TileData t = tile_of(fn(make_cancel_flag()));
    EXPECT_FALSE(std::isnan(t.at(100, 100)));
    // Outside the extent: no tile.
    ComputeSteps far;
    source->compute({SlotId{SourceId{1}, "Float", TileDataKind::Float}, 0, 500, 500}, far);
    EXPECT_TRUE(std::holds_alternative<EmptyTile>(std::get<CpuStep>(far[0]).take_function()(nullptr)));
}

TEST(GridMetadataOpen, RecordsFactsOrTheError) {
    testing::TempDir dir;
    const auto path = dir / "dem.tif";
    testing::write_float_grid(path.string(), "EPSG:32633", 300, 200, 401000, 5801000, 10, terrain);
    const auto project = default_project_projection();
    const GridMetadata a = GridMetadata::open(path, project);
    const GridMetadata b = GridMetadata::open(path, project);
    EXPECT_EQ(b.id.value, a.id.value + 1);
    EXPECT_EQ(a.name, "dem");
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.resolution, (std::pair<std::uint64_t, std::uint64_t>{300, 200}));
    EXPECT_EQ(a.epsg_code, 32633u);
    EXPECT_TRUE(a.extent);
    EXPECT_FALSE(a.load_error);
    EXPECT_FALSE(a.is_rgba);
    EXPECT_EQ(a.pyramid_status, PyramidStatus::Yes);
    EXPECT_FALSE(a.source_id());

    const GridMetadata missing = GridMetadata::open(dir / "missing.tif", project);
    ASSERT_TRUE(missing.load_error);
    EXPECT_NE(missing.load_error->find("No such file"), std::string::npos) << *missing.load_error;
    EXPECT_EQ(missing.pyramid_status, PyramidStatus::No);
    EXPECT_FALSE(missing.extent);
    EXPECT_FALSE(missing.resolution);
}

} // namespace
} // namespace quorlith

/*
 * Exercises the file handlers against real files written into a fresh temporary folder per test:
 * GDAL float grids, shapelib shapefiles, and damaged or special files. The scripted platform
 * records message boxes instead of showing them, and LogCapture collects log records, so each test
 * checks the boxes, the log and the in-memory AppState together. Grid tests follow add_grid_layer
 * into the compositor's graph and load_grid_file into the project projection and extents.
 * Shapefile tests follow import_shapefile to the import windows it opens.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <shapefil.h>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"
#include "gui/file_handlers.h"
#include "gui/windows/annotation_import_window.h"
#include "gui/map/grid_layers.h"
#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "support/in_memory_state.h"
#include "support/log_capture.h"
#include "support/scripted_platform.h"
#include "support/gdal_grid.h"
#include "support/gdal_reference.h"
#include "support/test_files.h"

namespace quorlith {
namespace {

using testing::ScopedScriptedPlatform;

using testing::in_memory_app_state;

class FileHandlers : public ::testing::Test {
protected:
    FileHandlers() {
        // Each test gets its own folder named after it, and the space in the name puts a space in
        // every path written here.
        dir = std::filesystem::temp_directory_path() /
              ("quorlith files " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
    }
    ~FileHandlers() override {
        // The error_code overload keeps removal failures from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Writes a 32 by 32 float grid with 10 m pixels whose value is column plus row; left is the
    // west edge, so the grid spans left to left + 320.
    std::filesystem::path grid(const std::string& name, const std::string& srs, double left) {
        const auto path = dir / name;
        testing::write_float_grid(path.string(), srs, 32, 32, left, 5800320.0, 10.0,
                                  [](int c, int r) { return c + r; });
        return path;
    }
    std::filesystem::path shapefile(const std::string& name, int type) {
        const auto path = dir / name;
        // SHPCreate takes the name without an extension and writes the .shp and .shx beside it, so
        // the table gets its own .dbf name and the returned path adds .shp.
        SHPHandle h = SHPCreate(path.string().c_str(), type);
        EXPECT_NE(h, nullptr);
        // One shape: for lines and polygons, four vertices that close back on (1, 1); point types
        // take only the first vertex.
        const double x[] = {1.0, 2.0, 2.0, 1.0}, y[] = {1.0, 1.0, 2.0, 1.0};
        const int points = type == SHPT_POINT || type == SHPT_MULTIPOINT ? 1 : 4;
        SHPObject* o = SHPCreateSimpleObject(type, points, x, y, nullptr);
        // Shape id -1 appends a new record.
        SHPWriteObject(h, -1, o);
        SHPDestroyObject(o);
        SHPClose(h);
        DBFHandle table = DBFCreate((dir / (name + ".dbf")).string().c_str());
        DBFAddField(table, "ID", FTInteger, 10, 0);
        // One table row with ID 0, matching the one shape.
        DBFWriteIntegerAttribute(table, 0, 0, 0);
        DBFClose(table);
        return dir / (name + ".shp");
    }

    ScopedScriptedPlatform platform;
    AppState state = in_memory_app_state();
    std::filesystem::path dir;
};

// The same opened grid is added twice. One graph source serves both layers: the first layer is the
// base, in Blues at full opacity, and the second is an overlay in gray at 0.2. Each layer gets its
// own id, and the layer name is the file stem.
TEST_F(FileHandlers, GridLayersShareOneNodeAndLaterOnesAreOverlays) {
    GridMetadata g = GridMetadata::open(grid("a.tif", "EPSG:25833", 500000.0), state.projection);
    ASSERT_FALSE(g.load_error) << *g.load_error;
    MapInstance map;
    const auto first = add_grid_layer(map, state.projection, *state.compositor, state.colormaps->set, g);
    const auto second = add_grid_layer(map, state.projection, *state.compositor, state.colormaps->set, g);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(map.layers.size(), 2u);
    EXPECT_EQ(state.compositor->graph()->lock()->sources().size(), 1u);
    EXPECT_EQ(first->output, second->output);
    EXPECT_EQ(first->name, "a");
    const auto& names = state.colormaps->set.names;
    EXPECT_EQ(names.at(first->colormap->colormap.index), "Blues");
    EXPECT_EQ(names.at(second->colormap->colormap.index), "gray");
    EXPECT_EQ(first->opacity, 1.0f);
    EXPECT_EQ(second->opacity, 0.2f);
    EXPECT_NE(first->id, second->id);
}

TEST_F(FileHandlers, GridLayerFailures) {
    testing::LogCapture log;
    // Metadata holding only a path, never opened, fails in graph creation: an error is logged, and
    // neither the map nor the graph gains anything.
    GridMetadata missing;
    missing.path = dir / "gone.tif";
    MapInstance map;
    EXPECT_FALSE(add_grid_layer(map, state.projection, *state.compositor, state.colormaps->set, missing));
    EXPECT_EQ(log.count(log::Level::Error, "Could not add grid to map since something in the graph creation went wrong"),
              1u);
    EXPECT_TRUE(map.layers.empty());
    EXPECT_TRUE(state.compositor->graph()->lock()->sources().empty());

    GridMetadata stale = GridMetadata::open(grid("b.tif", "EPSG:25833", 500000.0), state.projection);
    // A source id the graph does not hold (the graph is empty after the failure above) throws
    // FatalError rather than returning empty.
    stale.set_source_id(SourceId{99});
    EXPECT_THROW(add_grid_layer(map, state.projection, *state.compositor, state.colormaps->set, stale), FatalError);
}

TEST_F(FileHandlers, ColourGridLayersAndAGridDeletedAfterItsOpen) {
    const auto rgb = dir / "photo.tif";
    // Three copies of band 1 as bytes with RGB photometric make a colour grid, which
    // GridMetadata::open marks as RGBA.
    testing::must_run("gdal_translate", {"-q", "-ot", "Byte", "-scale", "-a_nodata", "none", "-b", "1", "-b", "1", "-b", "1", "-co",
                                         "PHOTOMETRIC=RGB", "-co", "INTERLEAVE=PIXEL",
                                         grid("base.tif", "EPSG:25833", 500000.0).string(), rgb.string()});
    GridMetadata colour = GridMetadata::open(rgb, state.projection);
    ASSERT_TRUE(colour.is_rgba) << colour.load_error.value_or("");
    for (const float opacity : {1.0f, 0.2f}) {
        MapInstance map;
        // A layer already on the map makes the colour grid an overlay, taking opacity 0.2 instead
        // of 1.
        if (opacity != 1.0f) map.layers.emplace_back();
        const auto layer = add_grid_layer(map, state.projection, *state.compositor, state.colormaps->set, colour);
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->layer_type, TileDataKind::Rgba);
        EXPECT_FALSE(layer->colormap);
        EXPECT_EQ(layer->opacity, opacity);
        EXPECT_EQ(layer->output.name, "RGBA");
    }

    GridMetadata gone = GridMetadata::open(grid("gone.tif", "EPSG:25833", 500000.0), state.projection);
    ASSERT_FALSE(gone.load_error);
    // Deleting the file after a successful open makes graph creation fail: no source id is kept
    // and the source count is unchanged.
    std::filesystem::remove(gone.path);
    testing::LogCapture log;
    MapInstance map;
    const auto sources = state.compositor->graph()->lock()->sources().size();
    EXPECT_FALSE(add_grid_layer(map, state.projection, *state.compositor, state.colormaps->set, gone));
    EXPECT_EQ(log.count(log::Level::Error, "Could not add grid to map since something in the graph creation went wrong"),
              1u);
    EXPECT_FALSE(gone.source_id());
    EXPECT_TRUE(map.layers.empty());
    EXPECT_EQ(state.compositor->graph()->lock()->sources().size(), sources);
}

TEST_F(FileHandlers, FirstGridWithACodeSetsTheProjectionLaterOnesDoNot) {
    testing::LogCapture log;
    // The first grid carries EPSG 32633 and sets the project projection without any message box.
    file_handlers::load_grid_file(state, grid("utm.tif", "EPSG:32633", 500000.0));
    EXPECT_TRUE(platform.boxes->boxes.empty());
    EXPECT_EQ(log.count(log::Level::Info, "Initializing project projection to Some(32633)"), 1u);
    EXPECT_EQ(state.projection.projection_code, 32633u);
    EXPECT_EQ(state.projection.projection, epsg_projection(32633));
    EXPECT_TRUE(state.projection.projection_from_grid);

    // A later grid in EPSG 25832 is placed in the existing projection, which stays 32633 with no
    // second initializing log.
    file_handlers::load_grid_file(state, grid("other.tif", "EPSG:25832", 600000.0));
    EXPECT_EQ(state.projection.projection_code, 32633u);
    EXPECT_EQ(state.projection.projection, epsg_projection(32633));
    EXPECT_EQ(log.count(log::Level::Info, "Initializing project projection"), 1u);
    ASSERT_EQ(state.grids.size(), 2u);
    // The last entry of state.maps belongs to the second grid and is named by its file stem.
    EXPECT_EQ(state.maps.rbegin()->second.name, "other");
    // Both extents are in the one project projection, the first grid's zone 33: that grid sits
    // in its own coordinates, and the zone 32 grid at easting 600 km lies far west of it.
    const auto& a = *state.grids.begin()->second.extent;
    const auto& b = *state.grids.rbegin()->second.extent;
    EXPECT_NEAR(a.min_x, 500000.0, 1e-6);
    EXPECT_NEAR(a.max_y, 5800320.0, 1e-6);
    // The second grid's east edge lies more than 100 km west of the first grid's west edge.
    EXPECT_LT(b.max_x, a.min_x - 100000.0);
    // Loading a grid asks the view to zoom to its source.
    EXPECT_EQ(state.zoom_request.kind, ZoomKind::Source);
}

// Where the pixel corners of a grid file land on the map: through longitude and latitude on the
// grid's own geographic system (as GDAL reads the file and gives them) into the project projection,
// less the origin. Top left, top right, bottom left, bottom right.
std::array<Point2, 4> drawn_corners(const std::filesystem::path& path, const ProjectProjection& project) {
    // Sets up GDAL before the file is opened.
    testing::gdal_init();
    testing::GdalDataset ds(GDALOpen(path.c_str(), GA_ReadOnly));
    EXPECT_TRUE(ds);
    // A failed open has already failed the check above; empty corners are returned.
    if (!ds) return {};
    double gt[6] = {};
    EXPECT_EQ(GDALGetGeoTransform(ds.get(), gt), CE_None);
    char* wkt = nullptr;
    EXPECT_EQ(OSRExportToWkt(GDALGetSpatialRef(ds.get()), &wkt), OGRERR_NONE);
    const std::string srs = wkt;
    CPLFree(wkt);
    const double w = GDALGetRasterXSize(ds.get()), h = GDALGetRasterYSize(ds.get());
    std::vector<double> x, y;
    for (const auto& [c, r] : {std::pair{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}}) {
        // The geotransform maps a pixel corner (column c, row r) to x = gt0 + c·gt1 + r·gt2 and y
        // = gt3 + c·gt4 + r·gt5. For a grid with no rotation terms, 10 m pixels and left 500000,
        // the top right corner of a 32-pixel grid is at x 500320. Using w and h gives the outer
        // edges, not the last pixel centres.
        x.push_back(gt[0] + c * gt[1] + r * gt[2]);
        y.push_back(gt[3] + c * gt[4] + r * gt[5]);
    }
    EXPECT_TRUE(testing::gdal_project(srs, x, y, true));
    std::array<Point2, 4> corners;
    for (std::size_t i = 0; i < 4; ++i)
        corners[i] = project.to_map(project.projection->from_lon_lat_degrees({x[i], y[i]}));
    return corners;
}

// What the first grid does to the projection, by what it carries and what is already placed: the
// project's code and projection afterwards, and where the grid is drawn: upright, its corners on one
// axis-parallel box that is its extent, or, when nothing could make it so, turned, and the user told
// why. A grid without an EPSG code is taken by the code of the system its projection matches.
TEST_F(FileHandlers, FirstGridProjectionByCodeAndWhatIsPlaced) {
    // Fixture files come from the folder named by the QUORLITH_PROJECTION_FIXTURES macro.
    const std::filesystem::path fixtures = QUORLITH_PROJECTION_FIXTURES;
    struct Case {
        const char* what;
        std::string srs; // a grid written here in this system, or else
        std::filesystem::path fixture;
        bool annotation_layer;
        std::uint32_t code; // the project's code afterwards; the projection is that code's
        const char* logged;
        bool upright;
    };
    // Each case gives a grid written in srs, or a fixture file when srs is empty, and whether an
    // annotation layer is already placed. It also gives the code and the logged Some/None value
    // expected after loading, and whether the grid must come out upright.
    const Case cases[] = {
        {"a code the database knows", "EPSG:32632", {}, false, 32632, "Some(32632)", true},
        {"an annotation layer keeps the initial projection", "EPSG:32632", {}, true, kDefaultProjectionCode,
         "Some(32632)", false},
        {"no code, the parameters of zone 32N on WGS 84",
         "+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000 +ellps=WGS84 +units=m", {}, false, 32632, "Some(32632)", true},
        {"no code, UTM 25S on GRS80 as GDAL writes it", {}, fixtures / "utm25s_grs80.tif", false, 31985,
         "Some(31985)", true},
        {"no code, UTM 25S on GRS80 by its parameters", {}, fixtures / "utm25s_grs80_keys.tif", false, 31985,
         "Some(31985)", true},
        {"no code, UTM 25S on SIRGAS 1995", {}, fixtures / "utm25s_sirgas95_keys.tif", false, 32000, "Some(32000)",
         true},
        {"no code, parameters no system has", {}, fixtures / "odd_tmerc.tif", false, kDefaultProjectionCode, "None",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh state, with no message boxes and its own log capture.
        state = in_memory_app_state();
        platform.boxes->boxes.clear();
        testing::LogCapture log;
        // An annotation layer placed before the first grid keeps the initial projection, so the
        // grid is drawn turned, but no box is shown.
        if (c.annotation_layer) state.annotation_layers.emplace(7, AnnotationLayer{});
        state.cursor_position = MapPoint{128.0, 128.0}; // where the pointer last was, in the old projection
        const auto path = c.srs.empty() ? c.fixture : grid(std::string(c.what) + ".tif", c.srs, 500000.0);
        file_handlers::load_grid_file(state, path);
        ASSERT_EQ(state.grids.size(), 1u);
        EXPECT_EQ(state.maps.begin()->second.layers.size(), 1u);
        EXPECT_EQ(log.count(log::Level::Info, std::string("Initializing project projection to ") + c.logged), 1u);
        EXPECT_TRUE(state.projection.projection_from_grid);
        EXPECT_EQ(state.projection.projection_code, c.code);
        EXPECT_EQ(state.projection.projection, epsg_projection(c.code));
        // Until the pointer moves, the readout shows nothing rather than another place.
        EXPECT_EQ(state.cursor_position.has_value(), c.code == kDefaultProjectionCode);

        const auto [tl, tr, bl, br] = drawn_corners(path, state.projection);
        // Skew is the largest departure of the four edges from the map axes; a level top and
        // bottom and upright sides give 0. Upright grids must stay under 1e-3, and turned ones
        // must exceed 10.
        const double skew = std::max({std::abs(tl.y - tr.y), std::abs(bl.y - br.y), std::abs(tl.x - bl.x),
                                      std::abs(tr.x - br.x)});
        const Extent& extent = *state.grids.begin()->second.extent;
        if (c.upright) {
            EXPECT_LT(skew, 1e-3);
            // When upright, the extent is the box of the drawn corners: top left gives min_x and
            // max_y, and bottom right gives max_x and min_y.
            EXPECT_NEAR(extent.min_x, tl.x, 1e-3);
            EXPECT_NEAR(extent.max_x, br.x, 1e-3);
            EXPECT_NEAR(extent.min_y, br.y, 1e-3);
            EXPECT_NEAR(extent.max_y, tl.y, 1e-3);
        } else {
            EXPECT_GT(skew, 10.0);
        }
        // Turned for want of a match, the user hears why; turned for an annotation layer, as before.
        const bool told = !c.upright && !c.annotation_layer;
        // In this table only the odd_tmerc case is turned without an annotation layer, so it alone
        // shows the box.
        ASSERT_EQ(platform.boxes->boxes.size(), told ? 1u : 0u);
        if (!told) continue;
        const auto& box = platform.boxes->boxes[0];
        EXPECT_EQ(box.level, platform::MessageLevel::Warning);
        EXPECT_EQ(box.title, "Grid shown warped");
        EXPECT_NE(box.text.find("The grid odd_tmerc is stored in a projection of its own that matches no EPSG "
                                "projected system"),
                  std::string::npos)
            << box.text;
        EXPECT_NE(box.text.find("reprojected into EPSG:25833"), std::string::npos) << box.text;
        // The same text goes to the log once as a warning.
        EXPECT_EQ(log.count(log::Level::Warn, box.text), 1u);
    }
}

// A square grid in UTM 32 N, 1 km wide, whose corners the initial projection (zone 33 on
// GRS80) would turn by about 4.6 degrees: it is drawn in its own axes, and the readout at
// its pixels says what gdaltransform says.
TEST_F(FileHandlers, SquareUtm32GridStaysAxisParallelAndTheReadoutAgreesWithGdal) {
    // 100 by 100 pixels of 10 m make the 1 km square.
    const double left = 480000.0, top = 5520000.0, pixel = 10.0;
    const auto path = dir / "square 32632.tif";
    testing::write_float_grid(path.string(), "EPSG:32632", 100, 100, left, top, pixel,
                              [](int c, int r) { return c * r; });
    file_handlers::load_grid_file(state, path);
    ASSERT_EQ(state.grids.size(), 1u);
    ASSERT_EQ(state.projection.projection_code, 32632u);

    // Where the corners land on the map: the grid's coordinates through lon/lat (as GDAL gives
    // them) into the project projection, less the origin.
    std::vector<double> x = {left, left + 1000.0, left, left + 1000.0};
    std::vector<double> y = {top, top, top - 1000.0, top - 1000.0};
    ASSERT_TRUE(testing::gdal_project("EPSG:32632", x, y, true));
    std::vector<Point2> map;
    for (std::size_t i = 0; i < x.size(); ++i)
        map.push_back(state.projection.to_map(state.projection.projection->from_lon_lat_degrees({x[i], y[i]})));
    EXPECT_NEAR(map[0].y, map[1].y, 1e-6); // top edge level
    EXPECT_NEAR(map[2].y, map[3].y, 1e-6);
    EXPECT_NEAR(map[0].x, map[2].x, 1e-6); // left edge upright
    EXPECT_NEAR(map[1].x, map[3].x, 1e-6);
    EXPECT_NEAR(map[1].x - map[0].x, 1000.0, 1e-6);
    // The extent is the grid's own pixel-corner box.
    const Extent& extent = *state.grids.begin()->second.extent;
    EXPECT_NEAR(extent.min_x, left, 1e-6);
    EXPECT_NEAR(extent.max_x, left + 1000.0, 1e-6);
    EXPECT_NEAR(extent.min_y, top - 1000.0, 1e-6);
    EXPECT_NEAR(extent.max_y, top, 1e-6);

    // The readout at a pixel centre of the map is GDAL's longitude and latitude of that pixel.
    const Point2 centre{left + 555.0, top - 235.0};
    std::vector<double> lon = {centre.x}, lat = {centre.y};
    ASSERT_TRUE(testing::gdal_project("EPSG:32632", lon, lat, true));
    const Point2 at = state.projection.to_map(centre);
    // The decimal-degree readout puts latitude first, north, then longitude, east, each to three
    // decimals, and must equal GDAL's values formatted the same way.
    EXPECT_EQ(format_coordinate(CoordDisplayMode::DecimalDegrees, at.x, at.y, state.projection),
              fmt::format("({:.3f}° N, {:.3f}° E)", lat[0], lon[0]));
    // Going back from map to projected to lon/lat, the readout agrees with GDAL to 1e-9 degrees.
    const Point2 read = state.projection.projection->to_lon_lat_degrees(state.projection.to_projected(at));
    EXPECT_NEAR(read.x, lon[0], 1e-9);
    EXPECT_NEAR(read.y, lat[0], 1e-9);
}

TEST_F(FileHandlers, AGridThatCannotBeReadIsAWarningAndChangesNothing) {
    const auto broken = dir / "broken.tif";
    // A file whose bytes are plain text, not a TIFF.
    std::ofstream(broken) << "not a tiff";
    // Cut inside its pixel data: the directories are whole, the last strips are not.
    const auto cut = grid("cut.tif", "EPSG:32632", 500000.0);
    // Dropping the last 100 bytes leaves the headers whole; the expected message names a truncated
    // strip.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 100);
    struct Case {
        std::filesystem::path path;
        std::string says; // part of the message, after the fixed first line
    };
    // A named pipe would block the open for good; a device has no end.
    const auto pipe = dir / "pipe.tif";
    // mkfifo must succeed, or the case could not be built; 0600 lets only the owner read and
    // write.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto device = dir / "zero.tif";
    // A symlink ending in .tif that points at /dev/zero.
    std::filesystem::create_symlink("/dev/zero", device);
    const Case cases[] = {{broken, ""},
                          {cut, "file is truncated: strip "},
                          {pipe, "not a regular file"},
                          {device, "not a regular file"},
                          {dir, "not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename());
        platform.boxes->boxes.clear();
        const auto maps = state.maps.size();
        testing::LogCapture logs;
        file_handlers::load_grid_file(state, c.path);
        // Each refusal logs one warning naming the file through quoted_path.
        EXPECT_EQ(logs.count(log::Level::Warn, "Could not load the grid " + quoted_path(c.path)), 1u);
        ASSERT_EQ(platform.boxes->boxes.size(), 1u);
        EXPECT_EQ(platform.boxes->boxes[0].level, platform::MessageLevel::Warning);
        EXPECT_EQ(platform.boxes->boxes[0].title, "Could not load file");
        const std::string& text = platform.boxes->boxes[0].text;
        // rfind from position 0 returns 0 only when the text starts with the fixed first line; the
        // next check requires a reason after it.
        EXPECT_EQ(text.rfind("Tiff file could not be loaded:\n", 0), 0u);
        EXPECT_GT(text.size(), std::string("Tiff file could not be loaded:\n").size());
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find("\"" + c.path.string() + "\": "), std::string::npos) << text; // names the file
        // A refused grid leaves the state as it was: no grid, no new map, the default projection
        // and no zoom.
        EXPECT_TRUE(state.grids.empty());
        EXPECT_EQ(state.maps.size(), maps);
        EXPECT_FALSE(state.projection.projection_from_grid);
        EXPECT_EQ(state.projection.projection_code, kDefaultProjectionCode);
        EXPECT_EQ(state.zoom_request.kind, ZoomKind::None);
    }
}

TEST_F(FileHandlers, ShapefileImportChecks) {
    struct Case {
        const char* name;
        bool projection;
        int type; // -1: no file
        std::optional<AnnotationType> target;
        std::optional<std::string> box_title;
        std::string box_text_start;
        platform::MessageLevel level = platform::MessageLevel::Error;
    };
    // The cases run from no project projection, which shows an Info box, through the four
    // convertible shape kinds, each opening one import window. They end with refusals that show an
    // Error box: multipatch shapes, and missing, damaged or text main files.
    const Case cases[] = {
        {"before any grid", false, SHPT_POINT, std::nullopt, "No projection information",
         "Please first load a GeoTIFF file to set the project projection", platform::MessageLevel::Info},
        {"points", true, SHPT_POINT, AnnotationType::Points, std::nullopt, ""},
        {"multipoint", true, SHPT_MULTIPOINT, AnnotationType::Points, std::nullopt, ""},
        {"lines", true, SHPT_ARC, AnnotationType::Polygons, std::nullopt, ""},
        {"polygons", true, SHPT_POLYGON, AnnotationType::Polygons, std::nullopt, ""},
        {"multipatch", true, SHPT_MULTIPATCH, std::nullopt, "Loading Shapefile failed",
         "Loading the shapefile multipatch not possible because it contains an unconvertible shape type. "
         "Please only use Point or Polygon"},
        {"missing", true, -1, std::nullopt, "Loading Shapefile failed",
         "Loading the shapefile missing failed with message "},
        {"no table", true, -2, std::nullopt, "Loading Shapefile failed",
         "Loading the shapefile no table failed with message The file no table.dbf is missing"},
        {"no index", true, -3, std::nullopt, "Loading Shapefile failed",
         "Loading the shapefile no index failed with message The file no index.shx is missing"},
        {"text", true, -4, std::nullopt, "Loading Shapefile failed",
         "Loading the shapefile text failed with message The file text.shp is not a shapefile: its file code is "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState s = in_memory_app_state();
        s.projection.projection_from_grid = c.projection;
        platform.boxes->boxes.clear();
        // -2 and -3: a point set whose attribute table or index went away; -4: whose main
        // file became text.
        const auto path = c.type == -1 ? dir / (std::string(c.name) + ".shp")
                                       : shapefile(c.name, c.type < 0 ? SHPT_POINT : c.type);
        if (c.type == -2) std::filesystem::remove(dir / (std::string(c.name) + ".dbf"));
        if (c.type == -3) std::filesystem::remove(dir / (std::string(c.name) + ".shx"));
        // Truncating the file and writing 200 't' characters leaves a main file that is text, not
        // a shapefile header.
        if (c.type == -4) std::ofstream(path, std::ios::trunc) << std::string(200, 't');
        // The next annotation hue moves on by 0.13 on every import, accepted or refused.
        const float hue = s.next_annotation_color.h;
        testing::LogCapture logs;
        file_handlers::import_shapefile(s, path);
        // A refused file is logged by name.
        EXPECT_EQ(logs.count(log::Level::Warn, quoted_path(path)), c.target ? 0u : 1u);
        EXPECT_NEAR(s.next_annotation_color.h, hue + 0.13f, 1e-6f);
        auto windows = s.windows->lock();
        if (c.target) {
            ASSERT_EQ(windows->dialogs.size(), 1u);
            // A dialog of another type throws std::bad_cast from this reference cast and fails the
            // test.
            auto& window = dynamic_cast<AnnotationImportWindow&>(*windows->dialogs[0]);
            EXPECT_EQ(window.title(), "Importing " + std::string(c.name));
            EXPECT_EQ(window.settings().name, c.name);
            EXPECT_EQ(window.settings().target, *c.target);
            EXPECT_EQ(window.settings().incoming, *c.target);
            // The files written here have no .prj; the settings start with EPSG 4326 as the
            // source.
            EXPECT_EQ(window.settings().source_epsg, 4326u);
            EXPECT_TRUE(platform.boxes->boxes.empty());
        } else {
            EXPECT_TRUE(windows->dialogs.empty());
            ASSERT_EQ(platform.boxes->boxes.size(), 1u);
            EXPECT_EQ(platform.boxes->boxes[0].title, *c.box_title);
            EXPECT_EQ(platform.boxes->boxes[0].level, c.level);
            EXPECT_EQ(platform.boxes->boxes[0].text.rfind(c.box_text_start, 0), 0u) << platform.boxes->boxes[0].text;
        }
    }
}

TEST_F(FileHandlers, ImportWindowsTakeSuccessiveColours) {
    state.projection.projection_from_grid = true;
    const auto path = shapefile("pts", SHPT_POINT);
    file_handlers::import_shapefile(state, path);
    file_handlers::import_shapefile(state, path);
    auto windows = state.windows->lock();
    ASSERT_EQ(windows->dialogs.size(), 2u);
    const auto& a = dynamic_cast<AnnotationImportWindow&>(*windows->dialogs[0]).settings().color;
    const auto& b = dynamic_cast<AnnotationImportWindow&>(*windows->dialogs[1]).settings().color;
    // The first hue is a pure red with a touch of green; 0.13 later it is orange-yellow.
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], 255);
    EXPECT_EQ(b[0], 255);
    EXPECT_GT(b[1], a[1]);
    EXPECT_NE(windows->dialogs[0]->id(), windows->dialogs[1]->id());
}

} // namespace
} // namespace quorlith

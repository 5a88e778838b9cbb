/*
 * Tests shapefile import end to end. Fixture sets are written by ogr2ogr from WKT rows or directly
 * with shapelib. Each import runs through start_shapefile_import, polled until it finishes.
 * Results are compared with gdaltransform output, shifted to the Berlin origin. The
 * ShapefileImport fixture gives each test its own temporary folder, a scripted platform whose
 * boxes list records every message box shown, and an AppState that receives the imported layer.
 * The cases cover kind conversions, the counts named in the finish text, round trips through
 * export, radius areas, refused conversions and codes, unprojectable points, stored ids,
 * cancellation and progress, and rings that touch or cross themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <shapefil.h>

#include "appstate/app_state.h"
#include "controllers/shapefile_export.h"
#include "controllers/shapefile_import.h"
#include "support/log_capture.h"
#include "support/nonzero_area.h"
#include "support/ring_shapes.h"
#include "support/scripted_platform.h"
#include "support/shapefile_writer.h"
#include "unit/controllers/gdal_peers.h"

namespace quorlith {
namespace {

using Coordinates = std::vector<std::pair<double, double>>;

// Map coordinates in these tests are offsets from this origin, given in the metres of the
// EPSG:25833 grid that expected_map transforms into.
ProjectProjection berlin() {
    ProjectProjection p = default_project_projection();
    p.origin = {390000.0, 5800000.0};
    p.projection_from_grid = true;
    return p;
}

class ShapefileImport : public ::testing::Test {
protected:
    // The folder is named after the running test, so each test writes its fixtures apart from the
    // others; it is emptied first in case a run left files behind.
    ShapefileImport() {
        dir = std::filesystem::temp_directory_path() /
              ("quorlith import " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~ShapefileImport() override {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A set written by ogr2ogr from WKT rows (an empty row is a null geometry).
    std::filesystem::path ogr_fixture(const std::string& name, const std::string& geometry_type, int epsg,
                                      const std::vector<std::string>& wkts) {
        // The NUM column holds the row index, so every record also has an attribute row in the
        // .dbf.
        const auto csv = dir / (name + ".csv");
        {
            std::ofstream out(csv);
            out << "WKT,NUM\n";
            // Each WKT is quoted because it contains commas. An empty WKT is written as "" and so
            // becomes a null geometry.
            for (std::size_t i = 0; i < wkts.size(); ++i) out << '"' << wkts[i] << "\"," << i << '\n';
        }
        const auto shp = dir / (name + ".shp");
        // GEOM_POSSIBLE_NAMES makes the WKT column the geometry, and KEEP_GEOM_COLUMNS=NO keeps it
        // out of the attribute table. -nlt forces the shape type and -a_srs writes the projection
        // for the given EPSG code.
        testing::must_run("ogr2ogr", {"-q", "-f", "ESRI Shapefile", shp.string(), csv.string(), "-oo",
                                      "GEOM_POSSIBLE_NAMES=WKT", "-oo", "KEEP_GEOM_COLUMNS=NO", "-nlt", geometry_type,
                                      "-a_srs", "EPSG:" + std::to_string(epsg)});
        return shp;
    }

    // ADD_FAILURE records the error without aborting, and the nullptr it returns lets callers
    // carry on to their own checks.
    static std::shared_ptr<ShapefileReader> open(const std::filesystem::path& shp) {
        auto opened = ShapefileReader::open(shp);
        if (auto* error = std::get_if<std::string>(&opened)) {
            ADD_FAILURE() << *error;
            return nullptr;
        }
        return std::make_shared<ShapefileReader>(std::move(std::get<ShapefileReader>(opened)));
    }

    // Runs a whole import the way the frame polls it and returns the layer it added.
    // `changes`: what the finish text says was dropped or changed, after ": ".
    const AnnotationLayer* import(const std::filesystem::path& shp, AnnotationType incoming, AnnotationType target,
                                  std::uint32_t epsg = 4326, std::optional<std::uint64_t> stored_id = {},
                                  const std::string& changes = "") {
        // Layer colour is fixed at {1,2,3,4}; the loop calls update until the worker is done, as
        // the frame would.
        auto task = start_shapefile_import(open(shp), shp.stem().string(), incoming, target, {1, 2, 3, 4}, epsg,
                                           projection, stored_id);
        while (!task->is_finished()) task->update();
        // finish applies the result to state and returns its text, which must be the stem, the
        // target kind and, when there are changes, ": " plus changes.
        EXPECT_EQ(task->finish(state), "Finished importing " + shp.stem().string() + " as " +
                                           std::string(to_string(target)) + (changes.empty() ? "" : ": " + changes));
        // The new layer is found through the selection. A failed or refused import selects nothing
        // in a freshly reset state, so it yields nullptr.
        if (!state.selected_annotation_layer) return nullptr;
        const auto it = state.annotation_layers.find(*state.selected_annotation_layer);
        return it == state.annotation_layers.end() ? nullptr : &it->second;
    }

    // Map coordinates of source coordinates, through gdaltransform.
    std::vector<MapPoint> expected_map(int epsg, const Coordinates& source) {
        // Each point returned by gdaltransform has the projection origin subtracted, so a source
        // point landing exactly on the origin would give (0, 0).
        std::vector<MapPoint> out;
        for (const auto& [x, y] :
             testing::gdaltransform("EPSG:" + std::to_string(epsg), "EPSG:25833", source, dir))
            out.push_back({x - projection.origin.x, y - projection.origin.y});
        return out;
    }

    // The sizes must match before the pairwise check, and each coordinate may be off by at most
    // 0.01 map units.
    static void expect_near(const std::vector<MapPoint>& actual, const std::vector<MapPoint>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t k = 0; k < actual.size(); ++k) {
            // 1e-7 degrees is about a centimetre.
            EXPECT_NEAR(actual[k].x, expected[k].x, 0.01) << k;
            EXPECT_NEAR(actual[k].y, expected[k].y, 0.01) << k;
        }
    }

    // boxes records the message boxes the import shows: the warning for changes and the error for
    // failures.
    testing::ScopedScriptedPlatform platform;
    // Every import in this file uses the Berlin origin, and expected_map subtracts the same
    // origin.
    ProjectProjection projection = berlin();
    // Receives imported layers; tests that import more than once reset it so that the selection
    // points at the newest layer.
    AppState state;
    std::filesystem::path dir;
};

// Copies the vertices into a plain vector so that they compare with expected_map's output.
std::vector<MapPoint> vertices(const PolygonAnnotation& p) {
    return {p.vertices.begin(), p.vertices.end()};
}

// Sets written by ogr2ogr import with the expected kinds and counts, at the coordinates
// gdaltransform gives.
TEST_F(ShapefileImport, OgrWrittenSetsImportAtGdaltransformCoordinates) {
    // expected lists each annotation in source coordinates, each vertex once and without the
    // ring's repeated closing point. holes_dropped drives the log checks; changes must match the
    // finish text and the warning box.
    struct Case {
        const char* name;
        const char* ogr_type;
        int epsg;
        std::vector<std::string> wkts;
        AnnotationType incoming;
        AnnotationType target;
        std::vector<Coordinates> expected; // per annotation, in source coordinates
        std::size_t holes_dropped = 0;
        std::string changes = ""; // what the finish says was dropped or changed
    };
    // For example, "multipoints" splits one record of three points into three point annotations
    // and counts the empty row as skipped. "lines" keeps the open line as a triangle and reports
    // it closed.
    const Case cases[] = {
        {"points", "POINT", 4326, {"POINT (13.4 52.5)", "POINT (13.5 52.6)"}, AnnotationType::Points,
         AnnotationType::Points, {{{13.4, 52.5}}, {{13.5, 52.6}}}},
        {"multipoints", "MULTIPOINT", 4326, {"MULTIPOINT ((13.4 52.5),(13.41 52.51),(13.42 52.52))", ""},
         AnnotationType::Points, AnnotationType::Points, {{{13.4, 52.5}}, {{13.41, 52.51}}, {{13.42, 52.52}}}, 0,
         "1 record without a usable shape skipped"},
        {"pointz", "POINT25D", 4326, {"POINT Z (13.4 52.5 10)", "POINT Z (13.5 52.5 0)"}, AnnotationType::Points,
         AnnotationType::Points, {{{13.4, 52.5}}, {{13.5, 52.5}}}, 0, "Z values of 2 records dropped"},
        {"multipointm", "MULTIPOINTM", 4326, {"MULTIPOINT M ((13.4 52.5 1),(13.5 52.5 2))"}, AnnotationType::Points,
         AnnotationType::Points, {{{13.4, 52.5}}, {{13.5, 52.5}}}, 0, "M values of 1 record dropped"},
        {"pointzm", "POINTZM", 4326, {"POINT ZM (13.4 52.5 10 7)"}, AnnotationType::Points, AnnotationType::Points,
         {{{13.4, 52.5}}}, 0, "Z values of 1 record dropped, M values of 1 record dropped"},
        {"empty", "POINT", 4326, {}, AnnotationType::Points, AnnotationType::Points, {}},
        {"hole", "POLYGON", 4326,
         {"POLYGON ((13 52,13 53,14 53,14 52,13 52),(13.2 52.2,13.4 52.2,13.4 52.4,13.2 52.2))"},
         AnnotationType::Polygons, AnnotationType::Polygons, {{{13, 52}, {13, 53}, {14, 53}, {14, 52}}}, 1,
         "1 hole dropped"},
        {"multipolygon", "MULTIPOLYGON", 4326,
         {"MULTIPOLYGON (((13 52,13 52.5,13.5 52.5,13 52)),((14 52,14 52.5,14.5 52.5,14 52)))"},
         AnnotationType::Polygons, AnnotationType::Polygons,
         {{{13, 52}, {13, 52.5}, {13.5, 52.5}}, {{14, 52}, {14, 52.5}, {14.5, 52.5}}}, 0,
         "1 record split into 2 polygons"},
        {"polygonz", "POLYGON25D", 4326, {"POLYGON Z ((13 52 1,13 53 2,14 53 3,13 52 1))"}, AnnotationType::Polygons,
         AnnotationType::Polygons, {{{13, 52}, {13, 53}, {14, 53}}}, 0, "Z values of 1 record dropped"},
        {"nulls", "POLYGON", 4326, {"", "POLYGON ((13 52,13 53,14 53,13 52))"}, AnnotationType::Polygons,
         AnnotationType::Polygons, {{{13, 52}, {13, 53}, {14, 53}}}, 0, "1 record without a usable shape skipped"},
        // Fewer than three distinct points make no ring: such records go, and are counted.
        {"two short lines", "MULTILINESTRING", 4326, {"MULTILINESTRING ((13 52,13.5 52.5),(14 52,14.5 52.5))"},
         AnnotationType::Polygons, AnnotationType::Polygons, {}, 0,
         "1 record with fewer than three distinct points skipped"},
        {"repeated point", "POLYGON", 4326,
         {"POLYGON ((13 52,13 53,13 53,13 52))", "POLYGON ((13 52,13 53,14 53,13 52))"}, AnnotationType::Polygons,
         AnnotationType::Polygons, {{{13, 52}, {13, 53}, {14, 53}}}, 0,
         "1 record with fewer than three distinct points skipped"},
        {"short line beside a ring", "MULTILINESTRING", 4326,
         {"MULTILINESTRING ((13 52,13 53,14 53,13 52),(14 52,14.5 52.5))"}, AnnotationType::Polygons,
         AnnotationType::Polygons, {{{13, 52}, {13, 53}, {14, 53}}}, 0,
         "1 part with fewer than three distinct points dropped"},
        // A centre or a box can be taken of any points.
        {"two short lines as boxes", "MULTILINESTRING", 4326,
         {"MULTILINESTRING ((13 52,13.5 52.5),(14 52,14.5 52.5))"}, AnnotationType::Polygons,
         AnnotationType::BoundingBoxes, {{{13, 52}, {13.5, 52.5}}, {{14, 52}, {14.5, 52.5}}}, 0,
         "1 record split into 2 polygons"},
        {"nulls as boxes", "POLYGON", 4326, {"", "POLYGON ((13 52,13 53,14 53,13 52))"}, AnnotationType::Polygons,
         AnnotationType::BoundingBoxes, {{{13, 52}, {13, 53}, {14, 53}}}, 0, "1 record without a usable shape skipped"},
        {"centres", "POLYGON", 4326, {"POLYGON ((13 52,13 53,14 53,13 52))"}, AnnotationType::Polygons,
         AnnotationType::Points, {{{13, 52}, {13, 53}, {14, 53}}}},
        {"lines", "LINESTRING", 4326,
         {"LINESTRING (13 52,13.5 52.5,14 52)", "LINESTRING (13 52,13 53,14 53,13 52)"}, AnnotationType::Polygons,
         AnnotationType::Polygons, {{{13, 52}, {13.5, 52.5}, {14, 52}}, {{13, 52}, {13, 53}, {14, 53}}}, 0,
         "1 open line closed into a polygon"},
        {"web mercator", "POINT", 3857, {"POINT (1491681.5 6893099.25)", "POINT (1500000 6900000)"},
         AnnotationType::Points, AnnotationType::Points, {{{1491681.5, 6893099.25}}, {{1500000, 6900000}}}},
        {"utm", "POLYGON", 32633, {"POLYGON ((390000 5800000,390000 5801000,391000 5801000,390000 5800000))"},
         AnnotationType::Polygons, AnnotationType::Polygons,
         {{{390000, 5800000}, {390000, 5801000}, {391000, 5801000}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture log;
        state = AppState{};
        // Case names differ, so the fixtures for all cases can share the test's folder.
        const auto shp = ogr_fixture(c.name, c.ogr_type, c.epsg, c.wkts);
        // Cleared so that each case counts only its own message boxes.
        platform.boxes->boxes.clear();
        const AnnotationLayer* layer = import(shp, c.incoming, c.target, c.epsg, std::nullopt, c.changes);
        ASSERT_NE(layer, nullptr);
        // With no changes the import shows no box. With changes it shows exactly one Warning whose
        // text repeats the finish text.
        if (c.changes.empty()) {
            EXPECT_TRUE(platform.boxes->boxes.empty());
        } else {
            ASSERT_EQ(platform.boxes->boxes.size(), 1u);
            EXPECT_EQ(platform.boxes->boxes[0].level, platform::MessageLevel::Warning);
            EXPECT_EQ(platform.boxes->boxes[0].title, "Shapefile imported with changes");
            EXPECT_EQ(platform.boxes->boxes[0].text, "Finished importing " + std::string(c.name) + " as " +
                                                         std::string(to_string(c.target)) + ": " + c.changes);
        }
        ASSERT_EQ(layer->data.type(), c.target);
        EXPECT_EQ(layer->name, c.name);
        // The colour passed in is kept; size 5, opacity 0.75 and visibility are what the import
        // gives the new layer.
        EXPECT_EQ(layer->color, (Rgba8{1, 2, 3, 4}));
        EXPECT_EQ(layer->display_size, 5.0f);
        EXPECT_EQ(layer->display_opacity, 0.75f);
        EXPECT_TRUE(layer->visible);
        std::vector<std::vector<MapPoint>> actual;
        // Flattens every kind into per-annotation vertex lists: a point becomes a one-element
        // list, a polygon its vertices, and a box its min and max.
        if (const auto* points = std::get_if<AnnotationData::Points>(&layer->data.geometry)) {
            for (const MapPoint& p : *points) actual.push_back({p});
        } else if (const auto* polygons = std::get_if<AnnotationData::Polygons>(&layer->data.geometry)) {
            for (const auto& p : *polygons) actual.push_back(vertices(p));
        } else if (const auto* boxes = std::get_if<AnnotationData::BoundingBoxes>(&layer->data.geometry)) {
            for (const auto& b : *boxes) actual.push_back({b.min, b.max});
        }
        ASSERT_EQ(actual.size(), c.expected.size());
        for (std::size_t k = 0; k < actual.size(); ++k) {
            SCOPED_TRACE(k);
            // Projection bends straight edges, so a box taken in source degrees would differ from
            // one taken after mapping. The "centres" case maps its three triangle corners, boxes
            // them, and expects one point at that box's middle.
            if (c.target == AnnotationType::BoundingBoxes ||
                (c.target == AnnotationType::Points && c.incoming == AnnotationType::Polygons)) {
                // Boxes and centres are taken in map coordinates: from the box of the mapped vertices.
                const auto box = PolygonAnnotation(expected_map(c.epsg, c.expected[k])).bounding_box();
                ASSERT_TRUE(box);
                if (c.target == AnnotationType::BoundingBoxes) {
                    expect_near(actual[k], {box->min, box->max});
                } else {
                    expect_near(actual[k], {{(box->min.x + box->max.x) * 0.5, (box->min.y + box->max.y) * 0.5}});
                }
                continue;
            }
            // An empty expected list stays empty instead of being sent to gdaltransform with no
            // points.
            expect_near(actual[k], c.expected[k].empty() ? std::vector<MapPoint>{} : expected_map(c.epsg, c.expected[k]));
        }
        // LogCapture is created inside the loop, so these counts are per case: one "Dropped" info
        // only when holes were dropped, and none otherwise.
        EXPECT_EQ(log.count(log::Level::Info, "Dropped"), c.holes_dropped > 0 ? 1u : 0u);
        if (c.holes_dropped > 0) {
            EXPECT_EQ(log.count(log::Level::Info, "Dropped 1 holes"), 1u);
        }
        EXPECT_EQ(log.count(log::Level::Info, "Finished import"), 1u);
    }
}

// Saving and loading a polygon layer keeps its vertices: the ring's closing point written
// by the export is not read back as a vertex.
TEST_F(ShapefileImport, ExportedLayersReadBackUnchanged) {
    // Round trip: the layer is exported with the shapefile export task and then read back through
    // the same import helper.
    const auto shp = dir / "round.shp";
    AnnotationLayer original;
    original.name = "round";
    original.data.geometry = AnnotationData::Polygons{
        PolygonAnnotation(std::vector<MapPoint>{{0, 0}, {0, 500}, {500, 500}, {500, 0}}),
        PolygonAnnotation(std::vector<MapPoint>{{1000, 1000}, {1500, 1000}, {1200, 1300}})};
    // The export task is polled the same way and must end without error before the import starts.
    auto task = start_shapefile_export(original, shp, projection);
    while (!task->is_finished()) task->update();
    ASSERT_FALSE(task->error());
    const AnnotationLayer* back = import(shp, AnnotationType::Polygons, AnnotationType::Polygons);
    ASSERT_NE(back, nullptr);
    const auto& polygons = std::get<AnnotationData::Polygons>(back->data.geometry);
    ASSERT_EQ(polygons.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& want = std::get<AnnotationData::Polygons>(original.data.geometry)[k];
        // An equal count shows that the closing point written for each ring did not come back as
        // an extra vertex.
        ASSERT_EQ(polygons[k].vertices.size(), want.vertices.size()) << k;
        EXPECT_TRUE(polygons[k].is_valid()) << k;
        // The export turned the counter-clockwise square clockwise; both keep their vertex set.
        for (const MapPoint& v : want.vertices) {
            // The vertex order may change, so each original vertex is looked for anywhere in the
            // imported ring, within 1e-6.
            const bool found = std::any_of(polygons[k].vertices.begin(), polygons[k].vertices.end(), [&](MapPoint p) {
                return std::abs(p.x - v.x) < 1e-6 && std::abs(p.y - v.y) < 1e-6;
            });
            EXPECT_TRUE(found) << v.x << " " << v.y;
        }
    }
}

// An areas layer comes back as areas from its numeric radius, and so does a table that
// keeps the radius as an 8-byte binary double; without a radius the conversion is refused.
TEST_F(ShapefileImport, PointsWithARadiusImportAsAreas) {
    const auto exported = dir / "circles.shp";
    AnnotationLayer areas;
    areas.name = "circles";
    // The second radius has many digits; EXPECT_DOUBLE_EQ below then checks that it survives the
    // export and import at full double precision.
    areas.data.geometry = AnnotationData::Areas{{10, 20, 250}, {-300, 40, 0.1234567890123}};
    auto task = start_shapefile_export(areas, exported, projection);
    while (!task->is_finished()) task->update();
    ASSERT_FALSE(task->error());

    const auto binary = dir / "binary.shp";
    {
        // Builds the binary set by hand: one point record, and a RADIUS field of native type 'B'
        // that is 8 bytes wide.
        SHPHandle shp = SHPCreate(binary.string().c_str(), SHPT_POINT);
        DBFHandle dbf = DBFCreate((dir / "binary.dbf").string().c_str());
        ASSERT_GE(DBFAddNativeFieldType(dbf, "RADIUS", 'B', 8, 0), 0);
        const double lon = 13.4, lat = 52.5, radius = 75.5;
        SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &lon, &lat, nullptr);
        SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        // The null attribute only reserves the record; its bytes are overwritten below.
        DBFWriteNULLAttribute(dbf, 0, 0);
        DBFClose(dbf);
        SHPClose(shp);
        // shapelib writes attributes as text; the binary double goes in by hand.
        std::fstream file(dir / "binary.dbf", std::ios::in | std::ios::out | std::ios::binary);
        unsigned char header[12];
        file.read(reinterpret_cast<char*>(header), 12);
        // A dBASE header stores its own length little-endian in bytes 8 and 9. The first record
        // starts there with one deletion-flag byte, so the field's 8 bytes begin at header_length
        // + 1.
        const int header_length = header[8] | header[9] << 8;
        unsigned char bytes[8];
        std::memcpy(bytes, &radius, 8); // the format's little-endian order, as on this machine
        file.seekp(header_length + 1);
        file.write(reinterpret_cast<const char*>(bytes), 8);
    }
    // The binary point's expected position, shifted to the Berlin origin like the import's.
    const std::vector<MapPoint> binary_centre = expected_map(4326, {{13.4, 52.5}});

    struct Case {
        std::filesystem::path shp;
        std::uint32_t epsg;
        AnnotationData::Areas expected;
    };
    const Case cases[] = {
        {exported, 4326, std::get<AnnotationData::Areas>(areas.data.geometry)},
        {binary, 4326, {{binary_centre[0].x, binary_centre[0].y, 75.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shp.string());
        state = AppState{};
        const AnnotationLayer* layer = import(c.shp, AnnotationType::Points, AnnotationType::Areas, c.epsg);
        ASSERT_NE(layer, nullptr);
        const auto& got = std::get<AnnotationData::Areas>(layer->data.geometry);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(got[k].x, c.expected[k].x, 1e-3);
            EXPECT_NEAR(got[k].y, c.expected[k].y, 1e-3);
            EXPECT_DOUBLE_EQ(got[k].radius, c.expected[k].radius);
        }
    }

    // Reset so that the selection check in import sees no layer left by the earlier cases.
    state = AppState{};
    const auto plain = ogr_fixture("plain", "POINT", 4326, {"POINT (13.4 52.5)"});
    // The ogr2ogr table has no radius field, so Points to Areas is refused: no layer, and the one
    // box shown is the error. Earlier imports in this test showed none.
    EXPECT_EQ(import(plain, AnnotationType::Points, AnnotationType::Areas), nullptr);
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Error importing shapefile");
    EXPECT_EQ(platform.boxes->boxes[0].text, "Cannot convert from Points to Areas");
}

// Each refused conversion or unknown source code leaves no layer and exactly one box with the
// given text.
TEST_F(ShapefileImport, RefusedConversionsAndUnknownCodes) {
    const auto points = ogr_fixture("pts", "POINT", 4326, {"POINT (13.4 52.5)"});
    const auto polygons = ogr_fixture("polys", "POLYGON", 4326, {"POLYGON ((13 52,13 53,14 53,13 52))"});
    struct Case {
        std::filesystem::path shp;
        AnnotationType incoming, target;
        std::uint32_t epsg;
        std::string text;
    };
    const Case cases[] = {
        {points, AnnotationType::Points, AnnotationType::BoundingBoxes, 4326, "Cannot convert from Points to BoundingBoxes"},
        {points, AnnotationType::Points, AnnotationType::Polygons, 4326, "Cannot convert from Points to Polygons"},
        {polygons, AnnotationType::Polygons, AnnotationType::Areas, 4326, "Cannot convert from Polygons to Areas"},
        {points, AnnotationType::Points, AnnotationType::Points, 999999, "The projection code 999999 is not known"},
        {points, AnnotationType::Points, AnnotationType::Points, 4978, "The projection code 4978 is not known"},
    };
    for (const Case& c : cases) {
        // Boxes and state are reset per case, so each case's single box is its own.
        platform.boxes->boxes.clear();
        state = AppState{};
        EXPECT_EQ(import(c.shp, c.incoming, c.target, c.epsg), nullptr);
        EXPECT_TRUE(state.annotation_layers.empty());
        ASSERT_EQ(platform.boxes->boxes.size(), 1u);
        EXPECT_EQ(platform.boxes->boxes[0].text, c.text);
    }
    // Asks source_epsg_known directly about the codes the other tests import from, and about one
    // refused code.
    EXPECT_TRUE(source_epsg_known(4326));
    EXPECT_TRUE(source_epsg_known(3857));
    EXPECT_TRUE(source_epsg_known(32633));
    EXPECT_FALSE(source_epsg_known(999999));
}

// Points that reproject to infinity or NaN are left out and counted.
TEST_F(ShapefileImport, PointsWithoutProjectCoordinatesAreSkippedAndCounted) {
    // Captures the log to count the warning about skipped points.
    testing::LogCapture log;
    // Latitudes beyond the poles have no place in the project's transverse Mercator.
    const auto shp = ogr_fixture("far", "POINT", 4326, {"POINT (13.4 52.5)", "POINT (13 95)", "POINT (13 -100)"});
    // Only the point at latitude 52.5 maps. The two beyond ±90 are named in the finish text as
    // skipped.
    const AnnotationLayer* layer = import(shp, AnnotationType::Points, AnnotationType::Points, 4326, std::nullopt,
                                          "2 points that could not be reprojected skipped");
    ASSERT_NE(layer, nullptr);
    const auto& points = std::get<AnnotationData::Points>(layer->data.geometry);
    // No point left in the layer may be infinite or NaN.
    for (const MapPoint& p : points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_EQ(points.size(), 1u);
    EXPECT_EQ(log.count(log::Level::Warn, "Skipped 2 points"), 1u);
}

TEST_F(ShapefileImport, StoredIdsCancellationAndProgress) {
    const auto shp = ogr_fixture("harbour", "POINT", 4326, {"POINT (13.4 52.5)"});
    const std::uint64_t before = next_annotation_layer_id();
    // A stored id given to the import becomes the layer's id and the selection, instead of a newly
    // handed-out one.
    const AnnotationLayer* layer = import(shp, AnnotationType::Points, AnnotationType::Points, 4326, 7777);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->id, 7777u);
    EXPECT_EQ(state.selected_annotation_layer, 7777u);
    EXPECT_EQ(next_annotation_layer_id(), before + 2);

    // Cancelled before the first record: "Aborted", no layer.
    ShapefileImportInput input;
    input.name = "harbour";
    input.reader = open(shp);
    input.projection = projection;
    // keep_running is shared through a pointer, so clearing it before the worker runs makes the
    // worker return "Aborted" before any record. finished is still set.
    input.keep_running->store(false);
    auto result = import_shapefile_worker(input);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "Aborted");
    EXPECT_TRUE(input.finished->load());

    // 250 records: progress is stored every second record and reaches 99.
    std::vector<std::string> wkts(250, "POINT (13.4 52.5)");
    ShapefileImportInput many;
    many.reader = open(ogr_fixture("many", "POINT", 4326, wkts));
    many.projection = projection;
    result = import_shapefile_worker(many);
    ASSERT_TRUE(std::holds_alternative<AnnotationData>(result));
    EXPECT_EQ(std::get<AnnotationData::Points>(std::get<AnnotationData>(result).geometry).size(), 250u);
    // After all 250 records the stored progress stands at 99, not 100.
    EXPECT_EQ(many.progress->load(), 99);

    // A task cancelled while it runs ends with "Aborted" in the error box, or with the
    // layer when the worker finished first.
    platform.boxes->boxes.clear();
    state = AppState{};
    auto task = start_shapefile_import(open(dir / "many.shp"), "many", AnnotationType::Points, AnnotationType::Points,
                                       {}, 4326, projection, std::nullopt);
    // Cancelling right after start races the worker: it may already be done, so the check below
    // accepts either an error box or the layer, but exactly one.
    task->keep_running()->store(false);
    while (!task->is_finished()) task->update();
    task->finish(state);
    EXPECT_EQ(platform.boxes->boxes.size() + state.annotation_layers.size(), 1u);
    if (!platform.boxes->boxes.empty()) {
        EXPECT_EQ(platform.boxes->boxes[0].text, "Aborted");
    }
}

// A ring that touches itself as GDAL writes it: a comb of 1,000 teeth, each with a slot
// joined to its top by a bridge of no width. It imports as one valid polygon covered whole;
// ear cutting found no ear on it and covered 98.5 %.
TEST_F(ShapefileImport, ARingThatTouchesItselfImportsCoveredWhole) {
    // The comb is scaled to 1e-4 degrees per unit around 13 E, 52 N, and its first point is
    // repeated at the end because WKT rings are closed.
    const auto comb = testing::keyhole_comb_ring(1'000, 0.0);
    std::ostringstream wkt;
    // 17 significant digits let each double be read back exactly from the WKT.
    wkt.precision(17);
    wkt << "POLYGON ((";
    for (const MapPoint& p : comb) wkt << 13.0 + p.x * 1e-4 << ' ' << 52.0 + p.y * 1e-4 << ',';
    wkt << 13.0 + comb.front().x * 1e-4 << ' ' << 52.0 + comb.front().y * 1e-4 << "))";
    const AnnotationLayer* layer =
        import(ogr_fixture("keyhole comb", "POLYGON", 4326, {wkt.str()}), AnnotationType::Polygons,
               AnnotationType::Polygons);
    ASSERT_NE(layer, nullptr);
    const auto& polygons = std::get<AnnotationData::Polygons>(layer->data.geometry);
    ASSERT_EQ(polygons.size(), 1u);
    const PolygonAnnotation& p = polygons[0];
    // The same count as the comb shows that no touching vertex was merged or dropped and that the
    // closing point was not kept.
    EXPECT_EQ(p.vertices.size(), comb.size());
    EXPECT_TRUE(p.is_valid());
    // A complete triangulation with no cover fault means the triangles cover the whole ring and
    // nothing outside it.
    EXPECT_FALSE(p.triangulation_incomplete);
    EXPECT_EQ(testing::cover_fault(vertices(p), std::span<const std::uint32_t>(p.triangles.data(), p.triangles.size())),
              "");
}

// Rings that cross themselves, written by ogr2ogr: every triangle lies where the imported
// ring winds around, and together they cover the area GEOS finds there. Ear cutting filled
// the bow tie as one triangle, most of it outside, its other lobe empty. The last ring has two
// edges along one line (nearly, once projected) and one crossing both.
TEST_F(ShapefileImport, ARingThatCrossesItselfIsFilledInsideItOnly) {
    // Three rings that cross themselves, in unit coordinates that are scaled to 1e-2 degrees
    // below.
    const std::pair<const char*, std::vector<MapPoint>> rings[] = {
        {"bow tie", testing::bow_tie_ring()},
        {"pentagram", testing::pentagram_ring()},
        {"edges along one line crossed", {{4, 0}, {2, 1}, {3, 0}, {1, 2}, {3, 1}, {1, 0}}},
    };
    for (const auto& [name, ring] : rings) {
        SCOPED_TRACE(name);
        state = AppState{};
        std::ostringstream wkt;
        wkt.precision(17);
        wkt << "POLYGON ((";
        for (const MapPoint& p : ring) wkt << 13.0 + p.x * 1e-2 << ' ' << 52.0 + p.y * 1e-2 << ',';
        wkt << 13.0 + ring.front().x * 1e-2 << ' ' << 52.0 + ring.front().y * 1e-2 << "))";
        const AnnotationLayer* layer =
            import(ogr_fixture(name, "POLYGON", 4326, {wkt.str()}), AnnotationType::Polygons, AnnotationType::Polygons);
        ASSERT_NE(layer, nullptr);
        const auto& polygons = std::get<AnnotationData::Polygons>(layer->data.geometry);
        ASSERT_EQ(polygons.size(), 1u);
        const PolygonAnnotation& p = polygons[0];
        ASSERT_EQ(p.vertices.size(), ring.size());
        // The ring is reported invalid because it crosses itself, yet it is still filled
        // completely, with fill points.
        EXPECT_FALSE(p.is_valid());
        EXPECT_FALSE(p.triangulation_incomplete);
        EXPECT_FALSE(p.fill_points.empty());
        // check_fill returns a fault text and the filled area. The area must match nonzero_area
        // within a relative 1e-9.
        const auto fill = testing::check_fill(vertices(p), testing::fill_corners(p),
                                              std::span<const std::uint32_t>(p.triangles.data(), p.triangles.size()));
        EXPECT_EQ(fill.fault, "");
        const double expected = testing::nonzero_area(vertices(p));
        EXPECT_GT(expected, 0.0);
        EXPECT_NEAR(static_cast<double>(fill.area), expected, 1e-9 * expected);
    }
}

// One polygon record of n vertices around Berlin, written with shapelib.
std::filesystem::path large_polygon_set(const std::filesystem::path& dir, std::size_t n) {
    // Builds a wobbly ellipse around 13.4 E, 52.5 N.
    std::vector<double> x, y;
    std::uint32_t seed = 3;
    for (std::size_t i = 0; i < n; ++i) {
        // A linear congruential step. seed >> 8 keeps the top 24 bits, so the division gives [0,
        // 1) and r lies in [0.1, 0.12).
        seed = seed * 1664525u + 1013904223u;
        const double r = 0.1 + 0.02 * static_cast<double>(seed >> 8) / (1u << 24);
        const double a = -2 * M_PI * static_cast<double>(i) / static_cast<double>(n); // clockwise
        x.push_back(13.4 + r * std::cos(a));
        // The 0.6 squashes the ring north to south; the negative angle makes it run clockwise.
        y.push_back(52.5 + r * std::sin(a) * 0.6);
    }
    // The first point is appended again to close the ring as the shapefile stores it.
    x.push_back(x.front());
    y.push_back(y.front());
    return testing::write_one_record_set(dir / "coast.shp", SHPT_POLYGON, x, y);
}

// A polygon large enough to take a while: progress moves inside its one record, and Cancel
// stops the import there, with "Aborted" and no layer.
TEST_F(ShapefileImport, CancelStopsInsideALargeRecord) {
    // 400,000 vertices make the single record take long enough for progress to show before it
    // ends.
    const auto shp = large_polygon_set(dir, 400'000);
    state = AppState{};
    auto task = start_shapefile_import(open(shp), "coast", AnnotationType::Polygons, AnnotationType::Polygons, {}, 4326,
                                       projection, std::nullopt);
    // Waits for the condition, whatever the machine's speed.
    while (task->progress() == 0 && !task->is_finished()) std::this_thread::yield();
    // If the record finished first, cancelling would no longer stop it inside the record, so the
    // test stops here.
    ASSERT_FALSE(task->is_finished()) << "the record was done before its progress showed";
    EXPECT_LT(task->progress(), 100);
    task->keep_running()->store(false);
    while (!task->is_finished()) {
        task->update();
        std::this_thread::yield();
    }
    // The finish text is the same as on success. The abort shows only as the error box and the
    // missing layer.
    EXPECT_EQ(task->finish(state), "Finished importing coast as Polygons");
    EXPECT_TRUE(state.annotation_layers.empty());
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Error importing shapefile");
    EXPECT_EQ(platform.boxes->boxes[0].text, "Aborted");

    // Not cancelled, the same record becomes one checked, cut polygon.
    platform.boxes->boxes.clear();
    // 20,000 vertices run uncancelled into a valid polygon.
    const AnnotationLayer* layer = import(large_polygon_set(dir, 20'000), AnnotationType::Polygons,
                                          AnnotationType::Polygons);
    ASSERT_NE(layer, nullptr);
    const auto& polygons = std::get<AnnotationData::Polygons>(layer->data.geometry);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_TRUE(polygons[0].is_valid());
    // A simple ring of n vertices cuts into n - 2 triangles of three indices each: 3 × 19,998 =
    // 59,994.
    EXPECT_EQ(polygons[0].triangles.size(), 3 * (20'000 - 2));
}

} // namespace
} // namespace quorlith

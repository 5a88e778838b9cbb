/*
 * Tests for exporting annotation layers as shapefile sets and for choosing their file names.
 * start_shapefile_export returns a task that is polled with update() until is_finished(); error(),
 * progress() and skipped_points() are then read, and finish(state) returns the status text and
 * shows a message box through the scripted platform. The files written are read back with GDAL's
 * ogrinfo, CSV rows and gdaltransform, which also give the expected degrees. A seam for file
 * operations fails chosen steps, showing that a write only replaces the old set at the rename that
 * puts the new .shp in place and otherwise leaves the folder as it was.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "appstate/app_state.h"
#include "controllers/progress_reporting_iterator.h"
#include "controllers/shapefile_export.h"
#include "support/child_conditions.h"
#include "support/failing_file_operations.h"
#include "support/log_capture.h"
#include "support/scripted_platform.h"
#include "unit/controllers/gdal_peers.h"

namespace quorlith {
namespace {

// Project coordinates of EPSG:25833 around Berlin, with an origin offset.
ProjectProjection berlin() {
    ProjectProjection p = default_project_projection();
    // Map points are offsets from this origin; expected_degrees adds it back before transforming.
    p.origin = {390000.0, 5800000.0};
    p.projection_from_grid = true;
    return p;
}

class ShapefileExport : public ::testing::Test {
protected:
    ShapefileExport() {
        // One folder per test, named after it and cleared first so files from an earlier run
        // cannot count.
        dir = std::filesystem::temp_directory_path() /
              ("quorlith export " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~ShapefileExport() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir, ignored);
    }

    // Polls like the frame does until the worker is collected.
    static void run(ShapefileExportTask& task) {
        while (!task.is_finished()) {
            task.update();
            // Yielding gives the export's worker time to run between polls.
            std::this_thread::yield();
        }
    }

    static AnnotationLayer layer(std::string name, AnnotationData::Geometry geometry) {
        AnnotationLayer l;
        l.name = std::move(name);
        l.data.geometry = std::move(geometry);
        return l;
    }

    // The degrees gdaltransform gives for project map coordinates.
    std::vector<std::pair<double, double>> expected_degrees(const std::vector<MapPoint>& map) {
        std::vector<std::pair<double, double>> projected;
        // Map offsets plus the origin give EPSG:25833 coordinates, which gdaltransform turns into
        // EPSG:4326 degrees.
        for (const MapPoint& p : map) projected.emplace_back(p.x + projection.origin.x, p.y + projection.origin.y);
        return testing::gdaltransform("EPSG:25833", "EPSG:4326", projected, dir);
    }

    // The scripted platform records message boxes in platform.boxes->boxes instead of showing
    // them.
    testing::ScopedScriptedPlatform platform;
    ProjectProjection projection = berlin();
    AppState state;
    std::filesystem::path dir;
};

// All numbers of a WKT text in order.
std::vector<double> wkt_numbers(const std::string& text) {
    std::vector<double> out;
    static const std::regex number(R"([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)");
    // Only text up to the first ')' is searched, so numbers in the attribute columns after the
    // geometry are not read. For "POINT (1.5 -2)",0 this gives {1.5, -2}.
    const auto wkt_end = text.find(')');
    const std::string wkt = text.substr(0, wkt_end == std::string::npos ? text.size() : wkt_end);
    for (auto it = std::sregex_iterator(wkt.begin(), wkt.end(), number); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod(it->str()));
    return out;
}

TEST(ProgressReportingIterator, StoresThePercentOfTheItemHandedOut) {
    struct Case {
        std::size_t items;
        std::vector<int> stored;
    };
    // Each next() stores the percent of items handed out so far, truncated: of 3 items, 1 gives 33
    // and 2 gives 66.
    const Case cases[] = {{4, {25, 50, 75, 100}}, {1, {100}}, {3, {33, 66, 100}}};
    for (const Case& c : cases) {
        std::vector<int> items(c.items);
        auto progress = std::make_shared<std::atomic<std::uint8_t>>(0);
        auto it = ProgressReportingIterator(std::span(items), progress);
        std::vector<int> seen;
        while (it.next()) seen.push_back(progress->load());
        EXPECT_EQ(seen, c.stored);
    }
    std::vector<int> none;
    auto progress = std::make_shared<std::atomic<std::uint8_t>>(7);
    auto it = ProgressReportingIterator(std::span(none), progress);
    // An empty span ends at once and leaves the stored value as it was, 7 here.
    EXPECT_EQ(it.next(), nullptr);
    EXPECT_EQ(progress->load(), 7);
}

// Every kind opens in GDAL with its geometry type, count, fields, values and WGS 84, and
// the coordinates are gdaltransform's.
TEST_F(ShapefileExport, EveryKindReadsBackInOgrWithGdaltransformCoordinates) {
    const std::vector<MapPoint> points = {{0, 0}, {1000.5, -250.25}, {-30000, 42000}, {5, 5}};
    struct Case {
        const char* name;
        AnnotationData::Geometry geometry;
        const char* geometry_type;
        std::vector<const char*> fields;
        std::vector<std::vector<MapPoint>> coordinates; // per feature, in file order
        std::vector<std::string> attributes;           // per feature, the CSV text after the geometry
    };
    const BoundingBoxAnnotation box{{100, 200}, {400, 600}};
    const std::vector<MapPoint> triangle = {{0, 0}, {0, 1000}, {1000, 0}}; // clockwise already
    // A counter-clockwise ring already closed; the expected output is the same ring reversed into
    // clockwise order.
    const std::vector<MapPoint> closed_ccw = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 0}};
    // Boxes become closed clockwise rings from the lower corner, the triangle is closed by
    // repeating its first point, area radii are written with 15 decimals before the ID, and IDs
    // count from 0 in layer order.
    const Case cases[] = {
        {"points", points, "Point", {"ID: Integer64 (10.0)"}, {{points[0]}, {points[1]}, {points[2]}, {points[3]}},
         {"0", "1", "2", "3"}},
        {"areas",
         AnnotationData::Areas{{10, 20, 250}, {-500, 700, 0.125}},
         "Point",
         {"radius: Real (32.15)", "ID: Integer64 (10.0)"},
         {{{10, 20}}, {{-500, 700}}},
         {"250.000000000000000,0", "0.125000000000000,1"}},
        {"boxes",
         AnnotationData::BoundingBoxes{box},
         "Polygon",
         {"ID: Integer64 (10.0)"},
         {{{100, 200}, {100, 600}, {400, 600}, {400, 200}, {100, 200}}},
         {"0"}},
        {"polygons",
         AnnotationData::Polygons{PolygonAnnotation(triangle), PolygonAnnotation(closed_ccw)},
         "Polygon",
         {"ID: Integer64 (10.0)"},
         {{{0, 0}, {0, 1000}, {1000, 0}, {0, 0}}, {{0, 0}, {1000, 1000}, {1000, 0}, {0, 0}}},
         {"0", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".shp");
        auto task = start_shapefile_export(layer(c.name, c.geometry), path, projection);
        run(*task);
        ASSERT_FALSE(task->error()) << *task->error();
        EXPECT_EQ(task->progress(), 100);
        EXPECT_EQ(task->finish(state), "Export " + std::string(c.name) + " completed");

        const std::string summary = testing::ogrinfo_summary(path);
        EXPECT_NE(summary.find(std::string("Geometry: ") + c.geometry_type + "\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find("Feature Count: " + std::to_string(c.coordinates.size()) + "\n"), std::string::npos)
            << summary;
        EXPECT_NE(summary.find("GEOGCRS[\"WGS 84\""), std::string::npos) << summary;
        std::string fields;
        for (const char* f : c.fields) fields += std::string(f) + "\n";
        // The field lines are joined, so they must appear together and in this order.
        EXPECT_NE(summary.find(fields), std::string::npos) << summary;

        const auto rows = testing::ogr_csv_rows(path);
        ASSERT_EQ(rows.size(), c.coordinates.size());
        for (std::size_t f = 0; f < rows.size(); ++f) {
            const auto expected = expected_degrees(c.coordinates[f]);
            const auto numbers = wkt_numbers(rows[f]);
            // Every point of a feature gives two numbers in its WKT, longitude then latitude.
            ASSERT_EQ(numbers.size(), expected.size() * 2) << rows[f];
            for (std::size_t k = 0; k < expected.size(); ++k) {
                EXPECT_NEAR(numbers[2 * k], expected[k].first, 1e-7) << rows[f];
                EXPECT_NEAR(numbers[2 * k + 1], expected[k].second, 1e-7) << rows[f];
            }
            // The attributes are what follows the geometry's last ')'; quotes are removed, as the
            // CSV may quote values.
            std::string tail = rows[f].substr(rows[f].rfind(')') + 1);
            tail.erase(std::remove(tail.begin(), tail.end(), '"'), tail.end());
            EXPECT_EQ(tail, "," + c.attributes[f]);
        }
        std::stringstream prj;
        prj << std::ifstream(dir / (std::string(c.name) + ".prj")).rdbuf();
        EXPECT_EQ(prj.str(), kWgs84Prj);
        // The .prj text is exactly 145 bytes.
        EXPECT_EQ(prj.str().size(), 145u);
    }
}

TEST_F(ShapefileExport, EmptyLayersWriteAWholeSetWithoutRecords) {
    // Empty points, areas and polygons; boxes are not among the kinds tried.
    for (AnnotationType type : {AnnotationType::Points, AnnotationType::Areas, AnnotationType::Polygons}) {
        const std::string name = "empty " + std::string(to_string(type));
        const auto path = dir / (name + ".shp");
        auto task = start_shapefile_export(layer(name, AnnotationData::empty_of(type).geometry), path, projection);
        while (!task->is_finished()) {
            // With no records the percentage stays 0 until the task has finished, then reads 100.
            EXPECT_EQ(task->progress(), 0);
            task->update();
        }
        EXPECT_EQ(task->progress(), 100);
        ASSERT_FALSE(task->error());
        EXPECT_NE(testing::ogrinfo_summary(path).find("Feature Count: 0\n"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(dir / (name + ".prj")));
        // The table keeps the usual dBase III version byte.
        std::ifstream dbf(dir / (name + ".dbf"), std::ios::binary);
        EXPECT_EQ(dbf.get(), 0x03);
    }
}

// Points the projection cannot take to degrees are left out and counted, and so are
// polygons left without a ring: a null shape would lose them without a word.
TEST_F(ShapefileExport, PointsWithoutDegreesAreSkippedAndCounted) {
    testing::LogCapture log;
    const auto path = dir / "odd.shp";
    // NaN and 1e300 have no finite degrees, so of four points only the first and last are written,
    // keeping IDs 0 and 3.
    AnnotationData::Points points = {{0, 0}, {NAN, 0}, {1e300, 1e300}, {10, 10}};
    auto task = start_shapefile_export(layer("odd", points), path, projection);
    run(*task);
    ASSERT_FALSE(task->error());
    const auto rows = testing::ogr_csv_rows(path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].substr(rows[1].rfind(',') + 1), "\"3\"");
    EXPECT_EQ(log.count(log::Level::Warn, "Skipped 2 points"), 1u);
    // The user hears of it where the export finishes.
    EXPECT_EQ(task->skipped_points(), 2u);
    EXPECT_EQ(task->finish(state), "Export odd completed: 2 points without finite coordinates skipped");
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].level, platform::MessageLevel::Warning);
    EXPECT_EQ(platform.boxes->boxes[0].text, "Export odd completed: 2 points without finite coordinates skipped");

    // Cleared so only the polygon export's box is counted.
    platform.boxes->boxes.clear();
    const auto polygons_path = dir / "thin.shp";
    // An empty polygon, a two-point one, a valid triangle with ID 2, and one that falls to two
    // points once its NaN point is dropped: one point and three polygons are counted as skipped.
    AnnotationData::Polygons polygons;
    polygons.emplace_back();
    polygons.emplace_back(std::vector<MapPoint>{{0, 0}, {10, 10}});
    polygons.emplace_back(std::vector<MapPoint>{{0, 0}, {0, 10}, {10, 10}});
    polygons.emplace_back(std::vector<MapPoint>{{0, 0}, {NAN, 5}, {10, 10}});
    auto polygon_task = start_shapefile_export(layer("thin", polygons), polygons_path, projection);
    run(*polygon_task);
    ASSERT_FALSE(polygon_task->error());
    const auto polygon_rows = testing::ogr_csv_rows(polygons_path);
    ASSERT_EQ(polygon_rows.size(), 1u);
    EXPECT_TRUE(polygon_rows[0].starts_with("\"POLYGON ((")) << polygon_rows[0];
    EXPECT_EQ(polygon_rows[0].substr(polygon_rows[0].rfind(',') + 1), "\"2\"") << "the ID keeps its place";
    const std::string said = "Export thin completed: 1 point without finite coordinates skipped, "
                             "3 polygons with fewer than three points skipped";
    EXPECT_EQ(polygon_task->finish(state), said);
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Shapefile exported with changes");
    EXPECT_EQ(platform.boxes->boxes[0].text, said);
}

TEST_F(ShapefileExport, AFailedExportSaysSoInAMessageBox) {
    const auto path = dir / "no such folder" / "roads.shp";
    auto task = start_shapefile_export(layer("Roads", AnnotationData::Points{{1, 2}}), path, projection);
    run(*task);
    ASSERT_TRUE(task->error());
    // A failed export also ends at 100.
    EXPECT_EQ(task->progress(), 100);
    EXPECT_EQ(task->finish(state), "Export Roads failed");
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Error exporting shapefile");
    EXPECT_EQ(platform.boxes->boxes[0].level, platform::MessageLevel::Error);
    EXPECT_NE(platform.boxes->boxes[0].text.find(*task->error()), std::string::npos);
    // A failed export does not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));
    task->update(); // once finished, nothing changes
    EXPECT_TRUE(task->is_finished());
}

std::map<std::string, std::string> folder_files(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Every entry gets a key, so a folder shows in the map with empty contents.
        std::string& bytes = files[entry.path().filename().string()];
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        bytes.resize(static_cast<std::size_t>(entry.file_size()));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return files;
}

void put_back(const std::filesystem::path& folder, const std::map<std::string, std::string>& files) {
    // Everything in the folder is removed, folders too, before the recorded files are written
    // back.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
    for (const auto& [name, bytes] : files) std::ofstream(folder / name, std::ios::binary) << bytes;
}

bool hidden(const std::string& name) {
    // Names starting with a dot are counted below as leftovers of a staged write.
    return name.starts_with(".");
}

// An export that fails at any step up to the rename that puts the new main file in place (a
// write, a flush or a rename) leaves the set that was there byte for byte, and nothing of its
// own. Past that step it succeeds; a moved-aside file that cannot be removed stays only until
// the next export into the folder.
TEST_F(ShapefileExport, AFailedExportKeepsTheOldSetWhole) {
    const auto path = dir / "roads.shp";
    auto first = start_shapefile_export(layer("Roads", AnnotationData::Points{{1, 2}, {3, 4}}), path, projection);
    run(*first);
    ASSERT_FALSE(first->error());
    // A spatial index another program made goes with the set it belongs to.
    std::ofstream(dir / "roads.qix") << "old index";
    const auto before = folder_files(dir);
    // The export's five files (.shp, .shx, .dbf, .prj and .cpg) plus the foreign .qix.
    ASSERT_EQ(before.size(), 6u);
    const AnnotationLayer roads = layer("Roads", AnnotationData::Points{{5, 6}, {7, 8}, {9, 10}});

    // The steps of an export that nothing stops, and the one that makes the new set current.
    std::vector<testing::FailingFileOperations::Step> steps;
    {
        testing::ScopedFailingFileOperations files;
        auto clean = start_shapefile_export(roads, path, projection);
        run(*clean);
        ASSERT_FALSE(clean->error());
        // The log of every file step an undisturbed export takes; the folder is then restored for
        // the failing runs.
        steps = files.operations->log();
        put_back(dir, before);
    }
    // The commit is the rename whose target is the final .shp path.
    const auto commit = std::find_if(steps.begin(), steps.end(), [&](const auto& step) {
        return step.kind == testing::FailingFileOperations::Kind::Rename && step.to == path;
    });
    ASSERT_NE(commit, steps.end());
    // Steps count from 1, as fail_at does.
    const int commit_step = static_cast<int>(commit - steps.begin()) + 1;

    int failing = 1;
    // Fails step 1, 2 and so on; the loop stops at the first run where no step failed, one past
    // the last step.
    for (;; ++failing) {
        SCOPED_TRACE("failing step " + std::to_string(failing));
        put_back(dir, before);
        testing::ScopedFailingFileOperations files;
        files.operations->fail_at = failing;
        auto again = start_shapefile_export(roads, path, projection);
        run(*again);
        if (!files.operations->failed()) {
            ASSERT_FALSE(again->error()) << *again->error();
            break;
        }
        // Failing at or before the commit is an error; a failure after it still leaves a
        // successful export.
        EXPECT_EQ(again->error().has_value(), failing <= commit_step);
        if (again->error()) {
            EXPECT_EQ(folder_files(dir), before);
            continue;
        }
        const auto after = folder_files(dir);
        // A failure after the commit may leave at most one dot-named file, which
        // repair_staged_writes removes, leaving the five files.
        EXPECT_LE(std::count_if(after.begin(), after.end(), [](const auto& f) { return hidden(f.first); }), 1);
        EXPECT_NE(testing::ogrinfo_summary(path).find("Feature Count: 3\n"), std::string::npos);
        platform::repair_staged_writes(dir);
        EXPECT_EQ(folder_files(dir).size(), 5u);
    }
    // Ending one past the recorded steps shows that every step was tried once.
    EXPECT_EQ(failing, static_cast<int>(steps.size()) + 1);

    // Without a failure the new set replaces the old one with the index, and nothing else is left.
    const auto after = folder_files(dir);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_FALSE(after.contains("roads.qix"));
    EXPECT_NE(after.at("roads.shp"), before.at("roads.shp"));
    EXPECT_EQ(after.at("roads.cpg"), kSetCodePage);
    EXPECT_NE(testing::ogrinfo_summary(path).find("Feature Count: 3\n"), std::string::npos);
}

// An export into a folder that is a symbolic link, by an absolute or a relative path, writes the
// set where the link leads, the first time and when it replaces the set; the link stays a link.
TEST_F(ShapefileExport, AnExportIntoAFolderThatIsALinkWritesWhereItLeads) {
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "a link by a relative path" : "a link by an absolute path");
        const auto base = dir / (relative ? "relative" : "absolute");
        const auto real = base / "exports" / "2026";
        const auto link = base / "current";
        std::filesystem::create_directories(real);
        // The relative link target "exports/2026" resolves from the folder holding the link, base.
        std::filesystem::create_directory_symlink(relative ? std::filesystem::path("exports") / "2026" : real, link);
        // Two exports: the first creates the set, the second replaces it through the link.
        for (const std::size_t count : {2u, 3u}) {
            auto task = start_shapefile_export(layer("Roads", AnnotationData::Points(count, MapPoint{1, 2})),
                                               link / "roads.shp", projection);
            run(*task);
            ASSERT_FALSE(task->error()) << *task->error();
            EXPECT_NE(
                testing::ogrinfo_summary(real / "roads.shp").find("Feature Count: " + std::to_string(count) + "\n"),
                std::string::npos);
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        const auto files = folder_files(real);
        EXPECT_EQ(files.size(), 5u);
        // Replacing through the link leaves no dot-named leftover in the real folder.
        EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const auto& f) { return hidden(f.first); }), 0);
    }
}

// An export that fails for want of space says the disk is full and leaves the set that was
// there whole: from the file-operations seam, and on a real small tmpfs where one can be
// mounted, with a layer larger than the free space and with a disk full but for the staging
// folder's journal (where shapelib's own text would call the new .shp corrupt).
TEST_F(ShapefileExport, ForWantOfSpaceSaysTheDiskIsFullAndKeepsTheOldSet) {
    const auto export_points = [&](const std::filesystem::path& path, int count) {
        AnnotationData::Points points;
        for (int i = 0; i < count; ++i) points.push_back({i * 0.5, i * 0.25});
        auto task = start_shapefile_export(layer("Roads", points), path, projection);
        run(*task);
        return task->error();
    };
    ASSERT_EQ(export_points(dir / "roads.shp", 2), std::nullopt);
    const auto before = folder_files(dir);
    {
        testing::ScopedFailingFileOperations files;
        // Only writes to names ending ".prj" fail, each with "no space left on device".
        files.operations->only = testing::FailingFileOperations::Kind::Write;
        files.operations->fail_name_suffix = ".prj";
        files.operations->error = std::errc::no_space_on_device;
        const auto error = export_points(dir / "roads.shp", 3);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->ends_with("/roads.prj: the disk is full (No space left on device)")) << *error;
        EXPECT_EQ(folder_files(dir), before);
    }

    const auto mount = dir / "small disk";
    std::filesystem::create_directories(mount);
    // The export runs in a child with a 256 KiB tmpfs mounted at the folder; child.text holds the
    // returned report when a mount was possible.
    const auto child = testing::run_with_small_tmpfs(mount, 256 * 1024, [&] {
        const auto path = mount / "roads.shp";
        if (auto error = export_points(path, 2)) return "the first export failed: " + *error;
        const auto whole = folder_files(mount);
        std::string report;
        for (const bool full : {false, true}) {
            if (full) {
                struct statvfs fs {};
                ::statvfs(mount.c_str(), &fs);
                // Fills all but one free block: with 4096-byte blocks and 10 free, 9 * 4096 =
                // 36,864 bytes.
                std::ofstream(mount / ".filler", std::ios::binary) << std::string((fs.f_bavail - 1) * fs.f_bsize, 'x');
            }
            // 20000 points need 560,000 bytes in the .shp alone at 28 bytes a point record, more
            // than the 262,144-byte disk; a full disk fails even a 3-point export.
            const auto error = export_points(path, full ? 3 : 20000);
            // The filler is removed before comparing, so the folder can match its earlier state.
            std::filesystem::remove(mount / ".filler");
            report += error.value_or("no error") + "\n";
            report += folder_files(mount) == whole ? "whole\n" : "changed\n";
        }
        return report;
    });
    if (!child.text) GTEST_SKIP() << "No small tmpfs can be mounted here (" << child.refused << ")";
    EXPECT_EQ(*child.text, "The shapefile roads.shp could not be written: the disk is full (No space left on device)\n"
                           "whole\n"
                           "The shapefile roads.shp could not be written: the disk is full (No space left on device)\n"
                           "whole\n");
}

// While one export writes a set, a second one to the same set is refused; once the first
// ended, the set can be written again.
TEST_F(ShapefileExport, ASecondExportToASetBeingWrittenIsRefused) {
    const auto path = dir / "many.shp";
    AnnotationData::Points points;
    // 300,000 points keep the first export writing while the second starts.
    for (int i = 0; i < 300'000; ++i) points.push_back({i * 0.01, i * 0.02});
    auto running = start_shapefile_export(layer("Many", points), path, projection);
    // The second path names the same file through "." and is still refused.
    auto second = start_shapefile_export(layer("Few", AnnotationData::Points{{1, 1}}), dir / "." / "many.shp",
                                         projection);
    run(*second);
    ASSERT_TRUE(second->error());
    EXPECT_NE(second->error()->find("Another export is writing the shapefile"), std::string::npos) << *second->error();
    EXPECT_EQ(second->finish(state), "Export Few failed");
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Error exporting shapefile");

    // The first export runs to its end after the refusal, and the set can then be written again.
    run(*running);
    ASSERT_FALSE(running->error());
    EXPECT_NE(testing::ogrinfo_summary(path).find("Feature Count: 300000\n"), std::string::npos);
    auto third = start_shapefile_export(layer("Few", AnnotationData::Points{{1, 1}}), path, projection);
    run(*third);
    EXPECT_FALSE(third->error());
}

TEST(ShapefileNames, ProjectionFileAndExtension) {
    EXPECT_EQ(projection_file_path("/data/roads.shp"), std::filesystem::path("/data/roads.prj"));
    EXPECT_EQ(projection_file_path("/data/roads.old.shp"), std::filesystem::path("/data/roads.old.prj"));
    // A relative path, and a path without a file name, give no projection file.
    EXPECT_EQ(projection_file_path("roads.shp"), std::nullopt);
    EXPECT_EQ(projection_file_path("/data/"), std::nullopt);
    // .SHP is lowered, other extensions are replaced, a missing one is added; a name that is only
    // ".shp" has no extension in std::filesystem, so another ".shp" is added.
    const std::pair<const char*, const char*> cases[] = {
        {"/d/survey", "/d/survey.shp"},       {"/d/survey.SHP", "/d/survey.shp"}, {"/d/survey.txt", "/d/survey.shp"},
        {"/d/survey.shp", "/d/survey.shp"},   {"/d/a.b.shp", "/d/a.b.shp"},       {"/d/.shp", "/d/.shp.shp"},
    };
    for (const auto& [chosen, written] : cases) EXPECT_EQ(with_shp_extension(chosen), std::filesystem::path(written));
}

TEST(ShapefileNames, LayerNamesBecomeSafeFileNames) {
    const auto dir = std::filesystem::temp_directory_path() / "quorlith layer names";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // An existing Roads.dbf makes "Roads" a set already in the folder, which keeps its name.
    std::ofstream(dir / "Roads.dbf") << "x";
    const std::pair<std::string, std::string> cases[] = {
        {"Seafloor", "Seafloor"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {"a/b\\c", "a_b_c"},
        {"tab\tand\x01", "tab_and_"},
        {"what?<>:*|\"", "what_______"},
        {"..", "layer"},
        {"", "layer"},
        // A set of that name in the folder is the one a save replaces.
        {"Roads", "Roads"},
        {"Tiefsee ä", "Tiefsee ä"},
        {"taken", "taken (2)"},
        // Names a folder may take for one taken in this save, by any folding of a folder that
        // ignores case (exFAT's table, ext4's full folding).
        {"ärger", "ärger (2)"},
        {"ÄRGER", "ÄRGER (2)"},
        {"STRASSE", "STRASSE (2)"},
        {"Ärgernis", "Ärgernis"},
        // Names from file names that are not UTF-8.
        {"d\xffm", "d_m"},
        {"Riff \xe4\xf6", "Riff __"},
        {"cut \xc3", "cut _"},
    };
    for (const auto& [name, stem] : cases)
        EXPECT_EQ(layer_shapefile(dir, name, {"TAKEN", "Ärger", "straße"}), dir / (stem + ".shp")) << name;
    const auto long_name = std::string(199, 'a') + "äb";
    // 199 'a's, a two-byte ä and a b: the cut falls before the ä, never inside it.
    const auto cut = layer_shapefile(dir, long_name).stem().string();
    EXPECT_EQ(cut, std::string(199, 'a'));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quorlith

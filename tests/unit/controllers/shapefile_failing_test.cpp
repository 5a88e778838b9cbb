/*
 * Runs every broken shapefile set in the failing data folder through ShapefileReader::open. Sets
 * that open also go through import_shapefile_worker, once as points and once as polygons. Each run
 * must end with an error text that contains the case's expected fragment. The case table says per
 * stem whether opening succeeds. A closing scan of the folder then makes sure no data file goes
 * without a case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "appstate/app_state.h"
#include "controllers/shapefile_import.h"
#include "support/log_capture.h"

namespace quorlith {
namespace {

// Every set in tests/data/failing/shapefile (made by tools/make_failing_shapefiles.py)
// fails cleanly: either opening it fails, or the import ends with an error text.
TEST(ShapefileFailing, BrokenSetsGiveTheirErrors) {
    // stem names the .shp/.shx/.dbf set without its extension. opens says whether open must
    // succeed, so that the worker's error is checked instead. error_part is searched for as a
    // substring; an empty one matches any text, because find("") returns 0.
    struct Case {
        const char* stem;
        bool opens;
        const char* error_part;
    };
    const Case cases[] = {
        {"truncated_main", false, "The shapefile truncated_main.shp states a length of 184 bytes, but the file has 138"},
        {"index_too_short", false, "The shapefile index index_too_short.shx states a length of 8100 bytes, but the file has"},
        {"index_states_gigabytes", false,
         "The shapefile index index_states_gigabytes.shx states a length of 1677721600 bytes, but the file has 124"},
        {"index_offset_outside", true, "Error importing shape: Record 1 lies outside the file"},
        {"index_length_outside", true, "Error importing shape: Record 1 lies outside the file"},
        {"huge_point_count", true, "Error importing shape: Corrupted .shp file"},
        {"huge_part_count", true, "Error importing shape: Corrupted .shp file"},
        // The index and the attribute table must list every record the set holds: a short
        // index would drop records without a word.
        {"short_table", false,
         "The shapefile index short_table.shx lists 3 records, but short_table.shp holds 3 and short_table.dbf "
         "holds 2"},
        {"index_lists_fewer", false,
         "The shapefile index index_lists_fewer.shx lists 1 record, but index_lists_fewer.shp holds 3 and "
         "index_lists_fewer.dbf holds 3"},
        {"index_lists_more", false,
         "The shapefile index index_lists_more.shx lists 4 records, but index_lists_more.shp holds 3 and "
         "index_lists_more.dbf holds 3"},
        {"index_and_table_short", false,
         "The shapefile index index_and_table_short.shx lists 1 record, but index_and_table_short.shp holds 3 and "
         "index_and_table_short.dbf holds 1"},
        {"empty_files", false, ""},
        {"short_header", false, ""},
        {"missing_table", false, "The file missing_table.dbf is missing"},
        {"missing_index", false, "The file missing_index.shx is missing"},
        {"text_as_shp", false, "The file text_as_shp.shp is not a shapefile: its file code is"},
        {"wrong_version", false, "The shapefile wrong_version.shp has version 999, not 1000"},
        {"unknown_shape_type", false, "The shapefile unknown_shape_type.shp has the unknown shape type 2"},
    };
    testing::LogCapture log;
    // The data root comes from the QUORLITH_TEST_DATA macro.
    const std::filesystem::path folder = std::filesystem::path(QUORLITH_TEST_DATA) / "failing" / "shapefile";
    // Collects each stem tried, so that the directory scan below can flag files that no case
    // covers.
    std::set<std::string> listed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        listed.insert(c.stem);
        auto opened = ShapefileReader::open(folder / (std::string(c.stem) + ".shp"));
        if (!c.opens) {
            // An ASSERT here returns from the whole test body, not just from this case, so later
            // cases do not run after it fails.
            ASSERT_TRUE(std::holds_alternative<std::string>(opened));
            EXPECT_NE(std::get<std::string>(opened).find(c.error_part), std::string::npos) << std::get<std::string>(opened);
            // For the cases with an empty error_part the find always succeeds, so this check is
            // what still demands some message from empty_files and short_header.
            EXPECT_FALSE(std::get<std::string>(opened).empty());
            continue;
        }
        // The streamed text is only evaluated when the assertion fails, which is exactly when
        // opened holds the error string.
        ASSERT_TRUE(std::holds_alternative<ShapefileReader>(opened)) << std::get<std::string>(opened);
        // Incoming and target are the same type, so no conversion is refused and the only error
        // left is the one the broken set causes.
        for (const AnnotationType incoming : {AnnotationType::Points, AnnotationType::Polygons}) {
            ShapefileImportInput input;
            input.name = c.stem;
            // Moving the reader into the shared_ptr leaves the variant holding a moved-from
            // reader. That is why the set is opened again at the end of each pass.
            input.reader = std::make_shared<ShapefileReader>(std::move(std::get<ShapefileReader>(opened)));
            input.projection = default_project_projection();
            input.incoming = incoming;
            input.target = incoming;
            const auto result = import_shapefile_worker(input);
            ASSERT_TRUE(std::holds_alternative<std::string>(result));
            EXPECT_NE(std::get<std::string>(result).find(c.error_part), std::string::npos)
                << std::get<std::string>(result);
            // Gives the next incoming type a fresh reader; the one opened after the last pass is
            // simply dropped.
            opened = ShapefileReader::open(folder / (std::string(c.stem) + ".shp"));
        }
    }
    // stem() strips only the last extension, so all three files of a set map to their listed stem;
    // any other file in the folder fails here.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_TRUE(listed.contains(entry.path().stem().string())) << entry.path() << " has no case";
}

} // namespace
} // namespace quorlith

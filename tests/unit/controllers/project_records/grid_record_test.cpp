/*
 * Checks SerializableGrid. from_grid copies a grid's name, its full path and, once one is set, its
 * source id; the save then replaces the path with grid_record_path. write_grids refuses ids past
 * the TOML integer range and paths that are not UTF-8, but it mends names that are not UTF-8.
 */
#include <gtest/gtest.h>

#include <limits>

#include "controllers/project_records/grid_record.h"
#include "types/map_types/grid_types.h"
#include "unit/controllers/project_records/record_test_support.h"

namespace quorlith::project_file {
namespace {

// This is 2^63 - 1, the largest value a TOML integer holds; one more is refused.
constexpr std::uint64_t kLargestId = std::numeric_limits<std::int64_t>::max();

TEST(GridRecord, TakesTheGridsOwnPathUntilTheSaveGivesItThePlaceInTheProject) {
    GridMetadata grid;
    grid.name = "dem";
    grid.path = "/data/survey 2024/dem.tif";
    SerializableGrid record = SerializableGrid::from_grid(7, grid);
    EXPECT_EQ(record, (SerializableGrid{7, "dem", "/data/survey 2024/dem.tif", std::nullopt}));

    grid.set_source_id(SourceId{4});
    record = SerializableGrid::from_grid(7, grid);
    EXPECT_EQ(record.source_id, 4u);

    // grid_record_path keeps only the file name under 'grids/', so '/data/survey 2024/dem.tif'
    // becomes 'grids/dem.tif' and the outer folders are not written.
    record.path = grid_record_path(grid.path);
    const std::string text = testing::written([&](TomlValue& root) { return write_grids(root, {&record, 1}); });
    EXPECT_EQ(text, "[[grids]]\nid = 7\nname = \"dem\"\npath = \"grids/dem.tif\"\nsource_id = 4\n");
    EXPECT_EQ(text.find("survey"), std::string::npos);
    EXPECT_EQ(testing::read_key(text, "grids", read_grid_list), std::vector<SerializableGrid>{record});
}

TEST(GridRecord, WritingRefusesWhatTheFileCannotHold) {
    const struct {
        const char* what;
        SerializableGrid grid;
        std::optional<std::string> error;
    } cases[] = {
        {"largest id", {kLargestId, "g", "grids/g.tif", kLargestId}, std::nullopt},
        {"id past the TOML integers", {kLargestId + 1, "g", "grids/g.tif", 1}, "u64 value was out of range"},
        {"source id past them", {1, "g", "grids/g.tif", kLargestId + 1}, "u64 value was out of range"},
        {"a path that is not UTF-8", {1, "g", "grids/\xff.tif", 1}, "path contains invalid UTF-8 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TomlValue root = TomlValue::table_value();
        const WriteResult r = write_grids(root, {&c.grid, 1});
        if (c.error) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->message, *c.error);
            EXPECT_TRUE(root.table.empty()) << "nothing is added after a failure";
        } else {
            EXPECT_FALSE(r.has_value());
            // The largest id, 9223372036854775807, is written exactly as a TOML integer.
            EXPECT_NE(render_document(root).find("id = 9223372036854775807\n"), std::string::npos);
        }
    }
}

TEST(GridRecord, ANameThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    // A bad path makes the write fail, but a bad byte in the name becomes U+FFFD instead.
    const SerializableGrid grid{1, "dem\xff", "grids/dem.tif", std::nullopt};
    const std::string text = testing::written([&](TomlValue& root) { return write_grids(root, {&grid, 1}); });
    EXPECT_NE(text.find("name = \"dem\uFFFD\"\n"), std::string::npos) << text;
}

} // namespace
} // namespace quorlith::project_file

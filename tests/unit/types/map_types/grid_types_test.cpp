/*
 * Checks that grid display names lose the directory and trailing lowercase .tif and .tiff endings
 * and have invalid UTF-8 replaced, that grid ids come out consecutively, and that a grid's source
 * id can be set only once.
 */
#include <gtest/gtest.h>

#include "types/map_types/grid_types.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

TEST(GridDisplayName, DropsTrailingTifThenTiffEndings) {
    const std::pair<const char*, const char*> cases[] = {
        {"dem.tif", "dem"},           {"dem.tiff", "dem"},        {"dem.tif.tif", "dem"},
        {"dem.TIF", "dem.TIF"},       {"dem.tif.tiff", "dem.tif"}, {"/data/a b/dem.tif", "dem"},
        {"dem.tiff.tif", "dem"},      {"dem", "dem"},              {"bad\xff.tif", "bad\xEF\xBF\xBD"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(grid_display_name(path), name) << path;
}

TEST(GridId, ConsecutiveAndNeverReused) {
    const GridId a = next_grid_id();
    const GridId b = next_grid_id();
    EXPECT_EQ(b.value, a.value + 1);
}

TEST(GridMetadata, SourceIdIsSetOnce) {
    GridMetadata grid;
    EXPECT_FALSE(grid.source_id());
    grid.set_source_id(SourceId{7});
    EXPECT_EQ(grid.source_id(), SourceId{7});
    // A second set throws rather than replacing the first value.
    EXPECT_THROW(grid.set_source_id(SourceId{8}), FatalError);
}

} // namespace
} // namespace quorlith

/*
 * Checks the helpers that give a project folder its quoted form and its display name, and that
 * decide whether a path stored in the project file stays within the project folder.
 */
#include <gtest/gtest.h>

#include "controllers/project_import_export_controller.h"
#include "controllers/project_internal.h"

namespace quorlith {
namespace {

TEST(ProjectPaths, QuotedFormAndProjectName) {
    // Inside the added quotes, each backslash and each double quote gets a backslash in front of
    // it.
    EXPECT_EQ(quoted_path("C:\\data\\Survey"), "\"C:\\\\data\\\\Survey\"");
    EXPECT_EQ(quoted_path("/a/\"b\""), "\"/a/\\\"b\\\"\"");
    const std::pair<const char*, const char*> names[] = {
        {"/data/Survey", "Survey"}, {"/data/Survey/", "Survey"}, {"/", ""}, {"/data/b\xff", "b\xEF\xBF\xBD"}};
    for (const auto& [folder, name] : names) EXPECT_EQ(project_name_of(folder), name) << folder;
}

TEST(ProjectPaths, StoredPathsStayInsideTheFolder) {
    const std::pair<const char*, bool> cases[] = {
        {"grids/dem.tif", true},          {"annotations/a b.shp", true}, {"dem.tif", true},
        {"/etc/passwd", false},           {"../x/dem.tif", false},       {"grids/../../dem.tif", false},
        {"grids/..", false},              {"", false},
    };
    // An empty path is refused, and so is 'grids/..', which ends at the folder itself rather than
    // inside it.
    for (const auto& [path, inside] : cases) EXPECT_EQ(project_internal::stays_inside_folder(path), inside) << path;
}

} // namespace
} // namespace quorlith

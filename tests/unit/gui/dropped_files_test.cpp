/*
 * Checks how dropped paths are routed. classify_dropped_file picks an action from the last
 * extension of the file name. first_dropped_file turns only the first path of one frame's drop
 * into a request. handle_dropped_files passes that request to the grid or shapefile callback and
 * logs every other path of the frame; window_title is checked alongside.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gui/dropped_files.h"

namespace quorlith::gui {
namespace {

TEST(DroppedFiles, ClassifiedByTheLastExtensionIgnoringAsciiCase) {
    using A = DroppedFileAction;
    struct Case { const char* path; A action; };
    // Only the text after the last dot of the file name counts, and a trailing separator is
    // skipped: dem.tif.shp imports a shapefile, and dem.tif.bak is ignored though .tif appears
    // earlier. A name with no usable extension still goes to the grid loader.
    const Case cases[] = {
        {"/data/dem.tif", A::LoadGrid},
        {"/data/dem.TIF", A::LoadGrid},
        {"/data/dem.Tiff", A::LoadGrid},
        {"/data/points.Shp", A::ImportShapefile},
        {"/data/archive.shp.tif", A::LoadGrid},
        {"/data/dem.tif.shp", A::ImportShapefile},
        {"/data/notes.txt", A::Ignore},
        {"/data/dem.tif.bak", A::Ignore},
        {"/data/README", A::LoadGrid},       // no extension: the loader reports the failure
        {"/data/.tif", A::LoadGrid},         // only a leading dot
        {"/data/name.", A::LoadGrid},        // empty extension
        {"/data/..tif", A::LoadGrid},
        {"/data.d/README", A::LoadGrid},     // dots in folders do not count
        {"/data.d/notes.txt/", A::Ignore},   // trailing separator
        {"/", A::LoadGrid},                  // no file name at all
        {"/data/..", A::LoadGrid},
        {"/data/dir with space/Dem.TIFF", A::LoadGrid},
        {"/data/d\xc3\xa9m.\xc3\x89SHP", A::Ignore}, // only ASCII letters are folded
    };
    // Streaming the path names the failing case in the report.
    for (const Case& c : cases) EXPECT_EQ(classify_dropped_file(c.path), c.action) << c.path;
}

TEST(DroppedFiles, OnlyTheFirstFileOfAFrameIsHandled) {
    // Three paths are given, but the request holds only the first one's action and path.
    const std::vector<std::filesystem::path> three{"/a/first.shp", "/a/second.tif", "/a/third.tif"};
    const auto request = first_dropped_file(three);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->action, DroppedFileAction::ImportShapefile);
    EXPECT_EQ(request->path, "/a/first.shp");

    // An ignored or empty first path yields no request, even with a grid right after it; an empty
    // list yields none too.
    const std::vector<std::filesystem::path> ignored_first{"/a/notes.txt", "/a/dem.tif"};
    EXPECT_FALSE(first_dropped_file(ignored_first));
    const std::vector<std::filesystem::path> no_path{"", "/a/dem.tif"};
    EXPECT_FALSE(first_dropped_file(no_path));
    EXPECT_FALSE(first_dropped_file({}));
}

} // namespace
} // namespace quorlith::gui

#include "app/app_frame.h"
#include "support/log_capture.h"

namespace quorlith {
namespace {

TEST(Frame, TitleNamesTheProject) {
    EXPECT_EQ(window_title(""), "Quorlith");
    EXPECT_EQ(window_title("Survey"), "Quorlith - Survey");
}

// Every dropped file that is not handed to its opener is logged by name.
TEST(Frame, DroppedFilesGoToTheirOpenerAndTheOthersAreLogged) {
    std::vector<std::string> calls;
    const auto grid = [&calls](const std::filesystem::path& p) { calls.push_back("grid " + p.string()); };
    const auto shp = [&calls](const std::filesystem::path& p) { calls.push_back("shp " + p.string()); };
    // Five frames, traced: A.TIF opens a grid and b.shp and c.tif are logged; p.Shp imports;
    // notes.txt is ignored, so nothing opens and both of that frame's paths are logged; README
    // opens a grid; the empty frame does nothing.
    const std::vector<std::filesystem::path> frames[] = {
        {"/d/A.TIF", "/d/b.shp", "/d/c.tif"}, {"/d/p.Shp"}, {"/d/notes.txt", "/d/dem.tif"}, {"/d/README"}, {}};
    testing::LogCapture logs;
    for (const auto& dropped : frames) handle_dropped_files(dropped, grid, shp);
    EXPECT_EQ(calls, (std::vector<std::string>{"grid /d/A.TIF", "shp /d/p.Shp", "grid /d/README"}));
    std::vector<std::string> logged;
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.target, "quorlith::app");
        // Names are taken per record in this list's order. So the expected dem.tif before
        // notes.txt puts them in separate records, dem.tif's first, and the opened paths appear in
        // no record.
        for (const char* name : {"/d/b.shp", "/d/c.tif", "/d/notes.txt", "/d/dem.tif", "/d/A.TIF", "/d/p.Shp", "/d/README"})
            if (record.message.find(name) != std::string::npos) logged.push_back(name);
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"/d/b.shp", "/d/c.tif", "/d/dem.tif", "/d/notes.txt"}));
}

} // namespace
} // namespace quorlith

/*
 * Tests building overview pyramids with gdaladdo in three parts: the probe that decides from
 * `gdaladdo --version` whether the tool is usable, the LastLine buffer that keeps the tool's last
 * output line for messages, and the build task that create_missing_pyramids queues for a grid. The
 * PyramidBuild fixture loads one grid into an in-memory AppState under a scripted platform that
 * captures message boxes. Each build test queues a build, runs the task list empty with run_tasks,
 * then checks the grid's PyramidStatus, the logs, the box shown and the .ovr file beside the grid.
 * Failures come from shell scripts written by fake_tool, or from a lowered file-size limit that
 * the real tool inherits.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <sstream>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "appstate/app_state.h"
#include "gui/file_handlers.h"
#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "support/in_memory_state.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/scripted_platform.h"
#include "controllers/pyramids.h"
#include "support/gdal_grid.h"
#include "support/test_files.h"

namespace quorlith {
namespace {

using namespace std::chrono_literals;
using pyramids::GdaladdoProbe;

// A stand-in for the tool: a script run directly, never through a shell of ours.
std::filesystem::path fake_tool(const testing::TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    // The #!/bin/sh line lets the probe and the build execute the file directly once it has mode
    // 0755.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

using testing::eventually;

// The answer comes from the version text alone. "GDAL …" counts even when it is printed on stderr
// with a nonzero exit, and other text does not count. Every case logs its output once at Info and
// logs no Error.
TEST(GdaladdoProbe, AnswersFromTheVersionOutputAndLogsWhyNot) {
    testing::TempDir dir;
    struct Case {
        std::string body;
        bool available;
        std::string error; // empty: no Error line
    };
    const Case cases[] = {
        {"echo 'GDAL 3.6.2, released 2023/01/02'", true, ""},
        {"echo 'GDAL 3.6.2' >&2; exit 3", true, ""}, // the exit status is not looked at
        {"echo 'gdaladdo from somewhere else'", false, ""},
        {"printf 'GD\\377AL'", false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        testing::LogCapture logs;
        const auto tool = fake_tool(dir, "tool" + std::to_string(n++), c.body);
        EXPECT_EQ(pyramids::run_gdaladdo_probe(tool, 5000ms), c.available) << c.body;
        EXPECT_EQ(logs.count(log::Level::Error), 0u) << c.body;
        EXPECT_EQ(logs.count(log::Level::Info, "gdaladdo output: `"), 1u) << c.body;
    }

    testing::LogCapture logs;
    // With no program path, the probe fails and logs "No such file or directory".
    EXPECT_FALSE(pyramids::run_gdaladdo_probe(std::nullopt, 5000ms));
    EXPECT_EQ(logs.count(log::Level::Error, "Error running gdaladdo --version: No such file or directory"), 1u);
    std::ofstream(dir / "not executable") << "echo GDAL\n";
    // A file without execute permission cannot be run, which brings the count of Error lines with
    // this prefix to two since the capture began.
    EXPECT_FALSE(pyramids::run_gdaladdo_probe(dir / "not executable", 5000ms));
    EXPECT_EQ(logs.count(log::Level::Error, "Error running gdaladdo --version: "), 2u);
}

// "exec" makes the sleeping process the very one that was spawned. The probe must still answer
// within its 300 ms limit.
TEST(GdaladdoProbe, AHangingToolIsGivenUpAfterTheLimitWithoutHoldingTheCaller) {
    testing::TempDir dir;
    const auto hanging = fake_tool(dir, "gdaladdo", "exec sleep 60");
    testing::LogCapture logs;
    GdaladdoProbe probe([&] { return std::optional(hanging); }, 300ms);
    const auto before = std::chrono::steady_clock::now();
    probe.start();
    // start runs the tool in the background, so probed is still false right after it returns.
    EXPECT_FALSE(probe.probed()) << "start returns while the tool still runs";
    probe.start(); // a second start does nothing
    // wait returns once the limit has passed, well under the 60 seconds the tool sleeps, with the
    // probe marked as probed but unavailable.
    probe.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    EXPECT_TRUE(probe.probed());
    EXPECT_FALSE(probe.available());
    EXPECT_EQ(logs.count(log::Level::Error, "Error running gdaladdo --version: no answer within 300 ms"), 1u);
}

// Needs a real gdaladdo that the default probe can locate.
TEST(GdaladdoProbe, TheInstalledToolIsFound) {
    GdaladdoProbe probe;
    probe.start();
    probe.wait();
    EXPECT_TRUE(probe.available());
}

// A line split across chunks is joined ("0...10.." + ".20"), and the trailing empty line is
// ignored. An unterminated tail still counts as the last line.
TEST(LastLine, KeepsTheLastNonEmptyLineAcrossChunks) {
    pyramids::LastLine last;
    for (const char* chunk : {"0...10..", ".20\nERROR 4: `x.tif' ", "does not exist\n", "\n"}) last.feed(chunk);
    EXPECT_EQ(last.text(), "ERROR 4: `x.tif' does not exist");
    last.feed("tail without end");
    EXPECT_EQ(last.text(), "tail without end");
}

// A grid of the project shown on a map, with an in-memory atlas.
class PyramidBuild : public ::testing::Test {
protected:
    // The grid is 600 x 600 samples and its file name has spaces, which the task title and the
    // messages must carry whole.
    PyramidBuild() {
        const auto path = dir / "dem with spaces.tif";
        testing::write_float_grid(path.string(), "EPSG:25833", 600, 600, 500000.0, 5800000.0, 10.0,
                                  [](int c, int r) { return static_cast<float>(c + r); });
        file_handlers::load_grid_file(state, path);
    }
    // The fixture loads a single grid, so the first map entry is that grid.
    GridMetadata& grid() { return state.grids.begin()->second; }
    std::shared_ptr<GeoTiffSource> grid_source() {
        // Looks up the grid's source in the compositor graph by its id; the cast yields null if
        // the source is not a GeoTiffSource.
        return std::dynamic_pointer_cast<GeoTiffSource>(
            state.compositor->graph()->lock()->get_source_shared(*grid().source_id()));
    }
    // Runs the frame's task poll until the list is empty; the progress seen on the way.
    std::vector<std::uint8_t> run_tasks() {
        std::vector<std::uint8_t> seen;
        EXPECT_TRUE(eventually([&] {
            {
                auto tasks = state.tasks->lock();
                for (const auto& task : *tasks) seen.push_back(task->progress());
            }
            return task_pass(*state.tasks, [&](BackgroundTask& task) { completions.push_back(task.finish(state)); }) ==
                   0;
        }));
        return seen;
    }

    // Message boxes shown during a test land in platform.boxes instead of on screen.
    testing::ScopedScriptedPlatform platform;
    testing::TempDir dir;
    AppState state = testing::in_memory_app_state();
    std::vector<std::string> completions;
};

TEST_F(PyramidBuild, RealGdaladdoTurnsNoIntoConvertingIntoYesAndTheMapReadsTheOverviews) {
    ASSERT_EQ(state.grids.size(), 1u);
    ASSERT_EQ(grid().pyramid_status, PyramidStatus::No);
    ASSERT_FALSE(grid_source()->sidecar_path());
    const GridId id = grid().id;
    const SourceId source = *grid().source_id();
    const auto old_source = grid_source();

    // This test runs the installed gdaladdo found on the search path.
    auto program = platform::find_program("gdaladdo");
    ASSERT_TRUE(program);
    {
        auto tasks = state.tasks->lock();
        // Queuing the build sets the grid to Converting at once, before any output has been read.
        pyramids::create_missing_pyramids(grid(), *tasks, *program);
        ASSERT_EQ(tasks->size(), 1u);
        EXPECT_EQ((*tasks)[0]->title(), "Adding pyramids to dem with spaces");
    }
    EXPECT_EQ(grid().pyramid_status, PyramidStatus::Converting);
    const auto seen = run_tasks();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the progress never goes back";
    EXPECT_EQ(completions, std::vector<std::string>{"Adding pyramids to dem with spaces completed"});

    ASSERT_EQ(state.grids.size(), 1u);
    // After the build, the grid record keeps its id and source id, but its source object is
    // reopened so that it finds the new .ovr sidecar.
    EXPECT_EQ(grid().id, id) << "the record is replaced in place";
    EXPECT_EQ(grid().source_id(), source);
    EXPECT_EQ(grid().pyramid_status, PyramidStatus::Yes);
    const auto reopened = grid_source();
    EXPECT_NE(reopened, old_source);
    EXPECT_EQ(reopened->source_id(), source);
    ASSERT_TRUE(reopened->sidecar_path());
    EXPECT_EQ(reopened->sidecar_path()->filename(), "dem with spaces.tif.ovr");
    EXPECT_TRUE(reopened->pyramids_exist());
    EXPECT_FALSE(reopened->images().front().overviews.empty()) << "the overview level is there to read";
}

// A failure is logged with its exit code or signal and the tool's last output line, and it is
// shown in an error box. The grid goes back to No and no .ovr is left behind.
TEST_F(PyramidBuild, FailedBuildsAreLoggedAndShownWithTheToolsLastLineAndStayAtNo) {
    struct Case {
        std::string body;
        std::string error_part;
        std::string box; // the error box's text
    };
    const Case cases[] = {
        {"echo '0...10...20'; echo 'ERROR 4: the file broke' >&2; exit 1", "exit code 1: ERROR 4: the file broke",
         "gdaladdo could not build the pyramids of dem with spaces (exit code 1).\nERROR 4: the file broke"},
        {"echo '0...10...'; kill -9 $$", "killed by signal 9: 0...10...",
         "gdaladdo could not build the pyramids of dem with spaces (killed by signal 9).\n0...10..."},
        // Overviews written by a run that then fails are not trusted.
        {"gdaladdo \"$@\" > /dev/null; echo 'ERROR 1: late'; exit 2", "exit code 2: ERROR 1: late",
         "gdaladdo could not build the pyramids of dem with spaces (exit code 2).\nERROR 1: late\n"
         "The unfinished overview file dem with spaces.tif.ovr was removed."},
    };
    int n = 0;
    for (const auto& c : cases) {
        testing::LogCapture logs;
        platform.boxes->boxes.clear();
        const auto tool = fake_tool(dir, "gdaladdo" + std::to_string(n++), c.body);
        {
            auto tasks = state.tasks->lock();
            pyramids::create_missing_pyramids(grid(), *tasks, tool);
            ASSERT_EQ(tasks->size(), 1u);
        }
        EXPECT_EQ(grid().pyramid_status, PyramidStatus::Converting);
        run_tasks();
        EXPECT_EQ(grid().pyramid_status, PyramidStatus::No) << c.body;
        EXPECT_EQ(logs.count(log::Level::Error, c.error_part), 1u) << c.body;
        EXPECT_EQ(completions.back(), "Adding pyramids to dem with spaces completed");
        ASSERT_EQ(platform.boxes->boxes.size(), 1u) << c.body;
        EXPECT_EQ(platform.boxes->boxes[0].level, platform::MessageLevel::Error);
        EXPECT_EQ(platform.boxes->boxes[0].title, "Error building pyramids");
        EXPECT_EQ(platform.boxes->boxes[0].text, c.box);
        EXPECT_FALSE(std::filesystem::exists(dir / "dem with spaces.tif.ovr")) << c.body;
    }
}

// A ceiling on the size of the files a child writes, which it inherits: past it every
// write fails as on a full disk. SIGXFSZ is ignored so that the write fails with an error
// instead of killing the child. Lowering one's own limit needs no privilege.
class FileSizeCeiling {
public:
    // Only the soft limit is lowered, so the destructor can raise it back to the saved value.
    explicit FileSizeCeiling(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // process.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeCeiling() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeCeiling(const FileSizeCeiling&) = delete;
    FileSizeCeiling& operator=(const FileSizeCeiling&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

// A build that fails after writing part of the overview file takes that file away, so the
// grid opens as before and a retry starts afresh; a file that was there before is kept.
TEST_F(PyramidBuild, AFailedBuildRemovesOnlyTheOverviewFileItMadeAndARetrySucceeds) {
    // Each case fails a build and checks what is left, then runs the real tool again and expects
    // success. An overview file that existed before the build is left in place; one the failed
    // build made is removed.
    const auto overviews = dir / "dem with spaces.tif.ovr";
    const auto program = platform::find_program("gdaladdo");
    ASSERT_TRUE(program);
    struct Case {
        const char* name;
        std::string tool_body;       // empty: the real tool on a "full disk"
        const char* before;          // content of an overview file there before; null: none
        std::string box_start, box_end;
    };
    const Case cases[] = {
        {"real tool, disk full", "", nullptr, "gdaladdo could not build the pyramids of dem with spaces (exit code ",
         "\nThe unfinished overview file dem with spaces.tif.ovr was removed."},
        {"stand-in, disk full", "printf 'II*\\0partial' > \"${13}.ovr\"; echo 'ERROR 1: _tiffWriteProc:No space left' >&2; "
                               "echo 'Overview building failed.'; exit 100",
         nullptr, "gdaladdo could not build the pyramids of dem with spaces (exit code 100).\n"
                  "ERROR 1: _tiffWriteProc:No space left\nThe unfinished overview file dem with spaces.tif.ovr was removed.", ""},
        {"stand-in, overviews there before", "echo partial >> \"${13}.ovr\"; echo 'ERROR 1: broke' >&2; exit 100",
         "earlier overviews\n", "gdaladdo could not build the pyramids of dem with spaces (exit code 100).\n"
         "ERROR 1: broke\nThe overview file dem with spaces.tif.ovr was there before the build and is left as it is.", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(overviews);
        if (c.before) std::ofstream(overviews) << c.before;
        platform.boxes->boxes.clear();
        {
            auto tasks = state.tasks->lock();
            if (c.tool_body.empty()) {
                // The grid's overviews take far more than this.
                FileSizeCeiling ceiling(4096);
                pyramids::create_missing_pyramids(grid(), *tasks, *program);
            } else {
                // The script writes partial data into the grid's .ovr, reports an error and exits
                // with 100.
                pyramids::create_missing_pyramids(grid(), *tasks, fake_tool(dir, "tool" + std::to_string(n++), c.tool_body));
            }
            ASSERT_EQ(tasks->size(), 1u);
        }
        run_tasks();
        EXPECT_EQ(grid().pyramid_status, PyramidStatus::No);
        ASSERT_EQ(platform.boxes->boxes.size(), 1u);
        const std::string& text = platform.boxes->boxes[0].text;
        EXPECT_TRUE(text.starts_with(c.box_start)) << text;
        EXPECT_TRUE(text.ends_with(c.box_end)) << text;
        if (c.tool_body.empty()) {
            // The real tool's own ERROR 1 line must appear in the box text.
            EXPECT_NE(text.find("\nERROR 1: "), std::string::npos) << "the tool's own words: " << text;
        }
        if (c.before) {
            std::stringstream kept;
            kept << std::ifstream(overviews).rdbuf();
            EXPECT_TRUE(kept.str().starts_with(c.before)) << "not ours to remove";
            // The file that was there before is removed by hand and the status reset, so the retry
            // starts from the same state as the other cases.
            std::filesystem::remove(overviews); // the user's own doing
            grid().pyramid_status = PyramidStatus::No;
        } else {
            EXPECT_FALSE(std::filesystem::exists(overviews));
            EXPECT_FALSE(grid_source()->sidecar_path());
        }

        // The cause gone, the same build succeeds.
        platform.boxes->boxes.clear();
        {
            auto tasks = state.tasks->lock();
            pyramids::create_missing_pyramids(grid(), *tasks, *program);
        }
        run_tasks();
        EXPECT_TRUE(platform.boxes->boxes.empty());
        EXPECT_EQ(grid().pyramid_status, PyramidStatus::Yes);
        ASSERT_TRUE(grid_source()->sidecar_path());
        // gdalinfo must open the grid with the overviews built by the retry.
        EXPECT_TRUE(testing::run_tool("gdalinfo", {(dir / "dem with spaces.tif").string()}).exit.success());
        std::filesystem::remove(overviews);
        grid().pyramid_status = PyramidStatus::No;
    }
}

// When the program cannot be started, no task is queued, the status stays No, and the failure is
// logged under the grid's name.
TEST_F(PyramidBuild, AToolThatDoesNotStartChangesNothing) {
    testing::LogCapture logs;
    std::ofstream(dir / "not executable") << "exit 0\n";
    auto tasks = state.tasks->lock();
    pyramids::create_missing_pyramids(grid(), *tasks, dir / "not executable");
    EXPECT_TRUE(tasks->empty());
    EXPECT_EQ(grid().pyramid_status, PyramidStatus::No);
    EXPECT_EQ(logs.count(log::Level::Error, "Could not start gdaladdo for dem with spaces"), 1u);
}

// The script prints "0...10" and then sleeps, so progress reaches 10 while the tool is still
// running.
TEST_F(PyramidBuild, AHangingBuildKeepsConvertingAndEndsWithTheProgram) {
    const auto tool = fake_tool(dir, "gdaladdo", "echo '0...10'; exec sleep 60");
    {
        auto tasks = state.tasks->lock();
        pyramids::create_missing_pyramids(grid(), *tasks, tool);
    }
    EXPECT_TRUE(eventually([&] { return state.tasks->lock()->front()->progress() == 10; }));
    // task_pass returns the number of tasks still pending without blocking on the running tool.
    EXPECT_EQ(task_pass(*state.tasks, [](BackgroundTask&) {}), 1u) << "a poll does not wait for the tool";
    EXPECT_EQ(grid().pyramid_status, PyramidStatus::Converting);
    const auto before = std::chrono::steady_clock::now();
    // Clearing the list destroys the task, which must end the build quickly rather than wait out
    // the 60-second sleep.
    state.tasks->lock()->clear();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "the build ends with its task";
}

} // namespace
} // namespace quorlith

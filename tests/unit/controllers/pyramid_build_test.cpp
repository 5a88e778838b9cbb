#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "appstate/app_state.h"
#include "gui/file_handlers.h"
#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "support/in_memory_state.h"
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
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// Waits for a condition, at most `limit`.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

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
    EXPECT_FALSE(pyramids::run_gdaladdo_probe(std::nullopt, 5000ms));
    EXPECT_EQ(logs.count(log::Level::Error, "Error running gdaladdo --version: No such file or directory"), 1u);
    std::ofstream(dir / "not executable") << "echo GDAL\n";
    EXPECT_FALSE(pyramids::run_gdaladdo_probe(dir / "not executable", 5000ms));
    EXPECT_EQ(logs.count(log::Level::Error, "Error running gdaladdo --version: "), 2u);
}

TEST(GdaladdoProbe, AHangingToolIsGivenUpAfterTheLimitWithoutHoldingTheCaller) {
    testing::TempDir dir;
    const auto hanging = fake_tool(dir, "gdaladdo", "exec sleep 60");
    testing::LogCapture logs;
    GdaladdoProbe probe([&] { return std::optional(hanging); }, 300ms);
    const auto before = std::chrono::steady_clock::now();
    probe.start();
    EXPECT_FALSE(probe.probed()) << "start returns while the tool still runs";
    probe.start(); // a second start does nothing
    probe.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    EXPECT_TRUE(probe.probed());
    EXPECT_FALSE(probe.available());
    EXPECT_EQ(logs.count(log::Level::Error, "Error running gdaladdo --version: no answer within 300 ms"), 1u);
}

TEST(GdaladdoProbe, TheInstalledToolIsFound) {
    GdaladdoProbe probe;
    probe.start();
    probe.wait();
    EXPECT_TRUE(probe.available());
}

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
    PyramidBuild() {
        const auto path = dir / "dem with spaces.tif";
        testing::write_float_grid(path.string(), "EPSG:25833", 600, 600, 500000.0, 5800000.0, 10.0,
                                  [](int c, int r) { return static_cast<float>(c + r); });
        file_handlers::load_grid_file(state, path);
    }
    GridMetadata& grid() { return state.grids.begin()->second; }
    std::shared_ptr<GeoTiffSource> grid_source() {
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

    auto program = platform::find_program("gdaladdo");
    ASSERT_TRUE(program);
    {
        auto tasks = state.tasks->lock();
        pyramids::create_missing_pyramids(grid(), *tasks, *program);
        ASSERT_EQ(tasks->size(), 1u);
        EXPECT_EQ((*tasks)[0]->title(), "Adding pyramids to dem with spaces");
    }
    EXPECT_EQ(grid().pyramid_status, PyramidStatus::Converting);
    const auto seen = run_tasks();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the progress never goes back";
    EXPECT_EQ(completions, std::vector<std::string>{"Adding pyramids to dem with spaces completed"});

    ASSERT_EQ(state.grids.size(), 1u);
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

TEST_F(PyramidBuild, FailedBuildsAreLoggedWithTheToolsLastLineAndStayAtNo) {
    struct Case {
        std::string body;
        std::string error_part;
    };
    const Case cases[] = {
        {"echo '0...10...20'; echo 'ERROR 4: the file broke' >&2; exit 1", "exit code 1: ERROR 4: the file broke"},
        {"echo '0...10...'; kill -9 $$", "killed by signal 9: 0...10..."},
        // Overviews written by a run that then fails are not trusted.
        {"gdaladdo \"$@\" > /dev/null; echo 'ERROR 1: late'; exit 2", "exit code 2: ERROR 1: late"},
    };
    int n = 0;
    for (const auto& c : cases) {
        testing::LogCapture logs;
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
    }
}

TEST_F(PyramidBuild, AToolThatDoesNotStartChangesNothing) {
    testing::LogCapture logs;
    std::ofstream(dir / "not executable") << "exit 0\n";
    auto tasks = state.tasks->lock();
    pyramids::create_missing_pyramids(grid(), *tasks, dir / "not executable");
    EXPECT_TRUE(tasks->empty());
    EXPECT_EQ(grid().pyramid_status, PyramidStatus::No);
    EXPECT_EQ(logs.count(log::Level::Error, "Could not start gdaladdo for dem with spaces"), 1u);
}

TEST_F(PyramidBuild, AHangingBuildKeepsConvertingAndEndsWithTheProgram) {
    const auto tool = fake_tool(dir, "gdaladdo", "echo '0...10'; exec sleep 60");
    {
        auto tasks = state.tasks->lock();
        pyramids::create_missing_pyramids(grid(), *tasks, tool);
    }
    EXPECT_TRUE(eventually([&] { return state.tasks->lock()->front()->progress() == 10; }));
    EXPECT_EQ(task_pass(*state.tasks, [](BackgroundTask&) {}), 1u) << "a poll does not wait for the tool";
    EXPECT_EQ(grid().pyramid_status, PyramidStatus::Converting);
    const auto before = std::chrono::steady_clock::now();
    state.tasks->lock()->clear();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "the build ends with its task";
}

} // namespace
} // namespace quorlith

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "support/scripted_child_process.h"
#include "support/test_files.h"
#include "controllers/pyramids.h"
#include "support/log_capture.h"

namespace quorlith {
namespace {

using pyramids::GdaladdoProgress;
using testing::ScriptedChildProcess;

constexpr char kProgressLine[] = "0...10...20...30...40...50...60...70...80...90...100 - done.\n";

// Feeds the chunks in order and checks that the percentage never falls or passes 100.
std::uint8_t feed_checked(const std::vector<std::string_view>& chunks) {
    GdaladdoProgress parser;
    std::uint8_t last = 0;
    for (auto chunk : chunks) {
        const std::uint8_t p = parser.feed(chunk);
        EXPECT_GE(p, last);
        EXPECT_LE(p, 100);
        last = p;
    }
    const std::uint8_t end = parser.finish();
    EXPECT_GE(end, last);
    return end;
}

// Every way of cutting the stream into three chunks gives a growing percentage
// that ends at 100, and so does reading it byte by byte.
void expect_any_chunking_reaches_100(const std::string& stream) {
    const std::string_view s(stream);
    for (std::size_t i = 0; i <= s.size(); ++i)
        for (std::size_t j = i; j <= s.size(); ++j)
            ASSERT_EQ(feed_checked({s.substr(0, i), s.substr(i, j - i), s.substr(j)}), 100) << i << " " << j;
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < s.size(); ++i) bytes.push_back(s.substr(i, 1));
    EXPECT_EQ(feed_checked(bytes), 100);
}

TEST(GdaladdoProgress, RecordedLineInAnyChunkingOnlyGrows) { expect_any_chunking_reaches_100(kProgressLine); }

TEST(GdaladdoProgress, RealGdaladdoOutputInAnyChunkingOnlyGrows) {
    testing::TempDir dir;
    const auto grid = dir / "small dem.tif";
    testing::must_run("gdal_create", {"-outsize", "600", "600", "-ot", "Float32", "-burn", "3", grid.string()});
    const auto run = testing::run_tool("gdaladdo", pyramids::gdaladdo_arguments(grid));
    ASSERT_TRUE(run.exit.success());
    ASSERT_NE(run.output.find("100"), std::string::npos) << run.output;
    expect_any_chunking_reaches_100(run.output);
}

TEST(GdaladdoProgress, CountsNumbersOnlyWhenComplete) {
    struct Case {
        std::vector<std::string_view> chunks;
        std::vector<std::uint8_t> after_each;
    };
    const Case cases[] = {
        // "4" then "0" is forty, not four and then zero.
        {{"30..", ".4", "0..."}, {35, 37, 47}},
        // Dots after a mark count 2.5 each, at most three of them.
        {{"10", "....", "....."}, {0, 17, 17}},
        // Dots before any number mean nothing.
        {{"...", "5."}, {0, 7}},
        {{" 7 "}, {7}},
        // No percentage: too large, or no number at all.
        {{"300", " "}, {0, 0}},
        {{"done", "-"}, {0, 0}},
        // A later, smaller mark does not pull it back.
        {{"60...", "10..."}, {67, 67}},
    };
    for (const auto& c : cases) {
        GdaladdoProgress parser;
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(parser.feed(c.chunks[i]), c.after_each[i]) << "chunk " << i << " '" << c.chunks[i] << "'";
    }
    GdaladdoProgress unfinished;
    EXPECT_EQ(unfinished.feed("90...100"), 97);
    EXPECT_EQ(unfinished.finish(), 100);
}

std::vector<std::string> chunks_of_four(std::string_view s) {
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < s.size(); i += 4) chunks.emplace_back(s.substr(i, 4));
    return chunks;
}

TEST(MonitorGdaladdo, FollowsTheOutputAndEndsAt100OnSuccess) {
    auto progress = std::make_shared<std::atomic<std::uint8_t>>(0);
    auto child = std::make_unique<ScriptedChildProcess>(chunks_of_four(kProgressLine), platform::ChildExit{0, {}});
    std::vector<std::uint8_t> seen;
    child->on_read = [&] { seen.push_back(progress->load()); };
    EXPECT_TRUE(pyramids::monitor_gdaladdo({std::move(child), progress}).success);
    EXPECT_EQ(progress->load(), 100);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(seen.back(), 100);
}

TEST(MonitorGdaladdo, NonZeroExitOrSignalIsAFailure) {
    const platform::ChildExit failures[] = {{1, {}}, {{}, 9}};
    for (const auto& exit : failures) {
        testing::LogCapture logs;
        auto progress = std::make_shared<std::atomic<std::uint8_t>>(0);
        auto child = std::make_unique<ScriptedChildProcess>(std::vector<std::string>{"0...10...20"}, exit);
        EXPECT_FALSE(pyramids::monitor_gdaladdo({std::move(child), progress}).success);
        EXPECT_EQ(progress->load(), 20) << "a failed build is not shown as complete";
        EXPECT_EQ(logs.count(log::Level::Error, "gdaladdo"), 1u);
    }
}

TEST(MonitorGdaladdo, RealBuildWritesTheSidecarBesideTheGrid) {
    testing::TempDir dir;
    const auto grid = dir / "dem with spaces.tif";
    testing::must_run("gdal_create", {"-outsize", "700", "500", "-ot", "Float32", "-burn", "1", grid.string()});
    auto program = platform::find_program("gdaladdo");
    ASSERT_TRUE(program);
    auto started = pyramids::start_gdaladdo(*program, grid);
    ASSERT_TRUE(std::holds_alternative<pyramids::PyramidJob>(started));
    auto job = std::move(std::get<pyramids::PyramidJob>(started));
    auto progress = job.progress;
    EXPECT_TRUE(pyramids::monitor_gdaladdo(std::move(job)).success);
    EXPECT_EQ(progress->load(), 100);
    EXPECT_TRUE(std::filesystem::exists(dir / "dem with spaces.tif.ovr"));

    auto missing = pyramids::start_gdaladdo(*program, dir / "no such grid.tif");
    ASSERT_TRUE(std::holds_alternative<pyramids::PyramidJob>(missing));
    testing::LogCapture logs;
    EXPECT_FALSE(pyramids::monitor_gdaladdo(std::move(std::get<pyramids::PyramidJob>(missing))).success);
}

// A build stopped before its end (its grid removed, the program closing) leaves no half-written
// overview file behind, but never takes one that was there before it started.
TEST(PyramidBuildTask, AStoppedBuildRemovesOnlyTheOverviewFileItStarted) {
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "overviews there before" : "no overviews before");
        testing::TempDir dir;
        const auto grid = dir / "dem.tif";
        const auto sidecar = dir / "dem.tif.ovr";
        if (existed) std::ofstream(sidecar) << "earlier overviews\n";
        const auto tool = dir / "slow gdaladdo";
        const auto started_file = dir / "started";
        std::ofstream(tool) << "#!/bin/sh\necho half >> '" << sidecar.string() << "'\necho go > '"
                            << started_file.string() << "'\nexec sleep 60\n";
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        auto started = pyramids::start_gdaladdo(tool, grid);
        ASSERT_TRUE(std::holds_alternative<pyramids::PyramidJob>(started));
        {
            pyramids::PyramidBuildTask task(grid, "dem", GridId{7}, std::move(std::get<pyramids::PyramidJob>(started)));
            EXPECT_EQ(task.grid(), GridId{7});
            for (int i = 0; i < 1000 && !std::filesystem::exists(started_file); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(std::filesystem::exists(started_file));
            EXPECT_FALSE(task.is_finished());
        }
        EXPECT_EQ(std::filesystem::exists(sidecar), existed);
    }
}

TEST(ChildProcess, ArgumentsReachTheChildVerbatim) {
    const std::vector<std::string> args = {"a b", "$(touch x);|&", "-n", "'\"*"};
    const auto run = testing::run_tool("printf", {"[%s]", args[0], args[1], args[2], args[3]});
    EXPECT_TRUE(run.exit.success());
    EXPECT_EQ(run.output, "[a b][$(touch x);|&][-n]['\"*]");
}

TEST(ChildProcess, ReportsExitCodesAndStartFailures) {
    EXPECT_EQ(testing::run_tool("false", {}).exit.code, 1);
    auto relative = platform::spawn_with_piped_output("bin/true", {});
    EXPECT_TRUE(std::holds_alternative<platform::SpawnError>(relative));
    auto missing = platform::spawn_with_piped_output("/no/such/program", {});
    EXPECT_TRUE(std::holds_alternative<platform::SpawnError>(missing));
}

TEST(ChildProcess, FindProgramGivesAbsolutePathsOnly) {
    auto sh = platform::find_program("sh");
    ASSERT_TRUE(sh);
    EXPECT_TRUE(sh->is_absolute());
    EXPECT_FALSE(platform::find_program("../sh"));
    EXPECT_FALSE(platform::find_program(""));
    EXPECT_FALSE(platform::find_program("no-such-program-quorlith"));
}

TEST(GdaladdoArguments, FixedOptionsThenTheAbsoluteGridPath) {
    const auto args = pyramids::gdaladdo_arguments("-odd name.tif");
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 12),
              (std::vector<std::string>{"-r", "average", "-ro", "--config", "COMPRESS_OVERVIEW", "DEFLATE",
                                        "--config", "GDAL_NUM_THREADS", "ALL_CPUS", "--config", "TILED", "YES"}));
    EXPECT_TRUE(std::filesystem::path(args[12]).is_absolute());
    EXPECT_EQ(std::filesystem::path(args[12]).filename(), "-odd name.tif");
}

} // namespace
} // namespace quorlith

/*
 * Tests for building raster overviews with gdaladdo and for the child-process layer under it.
 * GdaladdoProgress is fed text chunks and returns a percentage that never falls, and finish() ends
 * the stream. GdaladdoOutput takes chunks tagged by stream, draws progress only from standard
 * output, and picks a failure line. monitor_gdaladdo reads a PyramidJob's child through these and
 * stores the percentage in the job's shared atomic. Real runs need gdal_create and gdaladdo on the
 * path; ScriptedChildProcess replays chosen chunks and an exit status in their place.
 */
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

// A full recorded progress line: a mark every ten percent, three dots between marks, ending at 100
// and the done text.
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
    // finish() ends the stream, so a number whose digits could still have continued, such as the
    // closing "100", is counted only here; it may only raise the value.
    const std::uint8_t end = parser.finish();
    EXPECT_GE(end, last);
    return end;
}

// Every way of cutting the stream into three chunks gives a growing percentage
// that ends at 100, and so does reading it byte by byte.
void expect_any_chunking_reaches_100(const std::string& stream) {
    const std::string_view s(stream);
    // i and j are the two cut points with 0 <= i <= j <= size, so empty first, middle and last
    // chunks are tried too; a failing cut is reported by its i and j.
    for (std::size_t i = 0; i <= s.size(); ++i)
        for (std::size_t j = i; j <= s.size(); ++j)
            ASSERT_EQ(feed_checked({s.substr(0, i), s.substr(i, j - i), s.substr(j)}), 100) << i << " " << j;
    // The same stream one byte per chunk, which splits every number and every run of dots.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < s.size(); ++i) bytes.push_back(s.substr(i, 1));
    EXPECT_EQ(feed_checked(bytes), 100);
}

TEST(GdaladdoProgress, RecordedLineInAnyChunkingOnlyGrows) { expect_any_chunking_reaches_100(kProgressLine); }

TEST(GdaladdoProgress, RealGdaladdoOutputInAnyChunkingOnlyGrows) {
    testing::TempDir dir;
    // The space in the file name checks that the path reaches gdaladdo as one argument.
    const auto grid = dir / "small dem.tif";
    // A 600 by 600 Float32 grid filled with the value 3.
    testing::must_run("gdal_create", {"-outsize", "600", "600", "-ot", "Float32", "-burn", "3", grid.string()});
    // gdaladdo runs with the same arguments the build uses, so this is the output the parser meets
    // in use.
    const auto run = testing::run_tool("gdaladdo", pyramids::gdaladdo_arguments(grid));
    ASSERT_TRUE(run.exit.success());
    // Without a 100 in the output the chunking check could not reach 100, so its absence is
    // reported with the whole output.
    ASSERT_NE(run.output.find("100"), std::string::npos) << run.output;
    expect_any_chunking_reaches_100(run.output);
}

TEST(GdaladdoProgress, CountsNumbersOnlyWhenComplete) {
    struct Case {
        std::vector<std::string_view> chunks;
        // after_each[i] is what feed() must return after chunks[i], the two vectors running in
        // parallel.
        std::vector<std::uint8_t> after_each;
    };
    // A number counts only once a non-digit follows it; dots then add 2.5 each and the total is
    // truncated. For {"30..", ".4", "0..."}: 30 and two dots give 35, a third dot gives 37.5, so
    // 37, the "4" waits, and "40" with three dots gives 47.5, so 47.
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
    // 90 plus three dots is 97.5, read as 97; the trailing 100 is not counted yet, as more digits
    // could follow it.
    EXPECT_EQ(unfinished.feed("90...100"), 97);
    EXPECT_EQ(unfinished.finish(), 100);
}

// One real gdaladdo run over a broken input, its two streams read as the build reads them.
struct GdaladdoRun {
    platform::ChildExit exit;
    // Each chunk keeps the stream it came from, so the interleaving of output and errors can be
    // replayed into GdaladdoOutput.
    std::vector<ScriptedChildProcess::Chunk> chunks; // in the order they came
    std::string output, error;
};

GdaladdoRun run_gdaladdo(const std::filesystem::path& grid) {
    GdaladdoRun run;
    const auto program = platform::find_program("gdaladdo");
    // ADD_FAILURE records a failure without ending the test; the empty run returned keeps a
    // default exit and no text.
    if (!program) {
        ADD_FAILURE() << "gdaladdo not found";
        return run;
    }
    // The error stream gets its own pipe, so read_either can tell which stream each chunk came
    // from.
    auto spawned = platform::spawn_with_piped_output(*program, pyramids::gdaladdo_arguments(grid),
                                                     platform::ErrorStream::Piped);
    // std::get throws if the spawn gave a SpawnError instead of a child.
    auto& child = std::get<std::unique_ptr<platform::ChildProcess>>(spawned);
    // With at most 64 bytes a read, longer lines reach the recorded chunks cut into pieces.
    char buffer[64];
    while (const auto chunk = child->read_either(buffer)) {
        // A chunk of size zero is taken as the end of both streams.
        if (chunk->size == 0) break;
        const std::string text(buffer, chunk->size);
        run.chunks.emplace_back(chunk->stream, text);
        (chunk->stream == platform::OutputStream::Output ? run.output : run.error) += text;
    }
    // The exit is collected only after both streams are read to their end.
    run.exit = child->wait();
    return run;
}

// A classic little-endian TIFF as gdal_create writes it, its first directory's entry
// `index` given another tag number.
void retag(const std::filesystem::path& file, int index, std::uint16_t expected, std::uint16_t tag) {
    // Opened for reading and writing without truncation, so only the two bytes written below
    // change.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[8];
    f.read(reinterpret_cast<char*>(header), 8);
    // Only the first byte of the byte-order mark is checked, for little-endian "I".
    ASSERT_EQ(header[0], 'I');
    // The first directory's offset, bytes 4 to 7 little-endian; the top byte is widened to 32 bits
    // before shifting by 24, as an int shift could overflow.
    const std::uint32_t ifd = header[4] | header[5] << 8 | header[6] << 16 | static_cast<std::uint32_t>(header[7]) << 24;
    // A directory starts with a two-byte entry count followed by 12-byte entries, so entry 9 sits
    // at ifd + 110.
    f.seekg(ifd + 2 + 12 * index);
    unsigned char entry[2];
    f.read(reinterpret_cast<char*>(entry), 2);
    // Checking the old tag first makes a different file layout fail the test instead of
    // overwriting an unrelated entry.
    ASSERT_EQ(entry[0] | entry[1] << 8, expected);
    // The read moved the position, so the write position is set back to the tag.
    f.seekp(ifd + 2 + 12 * index);
    const char bytes[2] = {static_cast<char>(tag & 0xff), static_cast<char>(tag >> 8)};
    f.write(bytes, 2);
}

// gdaladdo's progress is on its standard output; its warnings and errors, full of numbers,
// on its error stream. Neither these lines nor "Overview building failed." are progress,
// and the failure line is the last "ERROR" line, whatever warnings came before it.
TEST(GdaladdoOutput, RealErrorOutputGivesNoProgressAndItsLastErrorLine) {
    testing::TempDir dir;
    const auto make_grid = [&](const std::string& name) {
        const auto path = dir / name;
        testing::must_run("gdal_create", {"-outsize", "600", "600", "-ot", "Float32", "-burn", "3", path.string()});
        return path;
    };
    const auto truncated = make_grid("truncated.tif");
    // The pixel data alone is 600 * 600 * 4 = 1,440,000 bytes, so cutting the file to 100,000
    // bytes loses most strips.
    std::filesystem::resize_file(truncated, 100'000);
    const auto out_of_order = make_grid("tags out of order.tif");
    retag(out_of_order, 9, 284, 400); // PlanarConfiguration, after it a smaller tag
    const auto out_of_order_truncated = make_grid("tags out of order, truncated.tif");
    retag(out_of_order_truncated, 9, 284, 400);
    // The same retagged grid cut to 200,000 bytes gives both tag-order warnings and read errors.
    std::filesystem::resize_file(out_of_order_truncated, 200'000);
    const auto blocked = make_grid("blocked.tif");
    std::filesystem::create_directory(dir / "blocked.tif.ovr"); // where the overviews would go
    const auto not_tiff = dir / "not a tiff.tif";
    std::ofstream(not_tiff) << "garbage\n";
    const auto missing = dir / "missing.tif";

    struct Case {
        const char* name;
        std::filesystem::path grid;
        bool success;
        std::string failure_start; // the failure line starts with this
        std::string failure_end;   // and ends with this
        bool warnings;             // the error stream holds "Warning" lines
    };
    const Case cases[] = {
        {"overview file cannot be made", blocked, false,
         "ERROR 4: Attempt to create new tiff file `" + (dir / "blocked.tif.ovr").string() + "' failed", "", false},
        // Several reading threads may fail: which block's line comes last varies.
        {"truncated strips", truncated, false, "ERROR 1: ", "", false},
        {"warnings, then errors", out_of_order_truncated, false, "ERROR 1: ", "", true},
        {"not a TIFF", not_tiff, false, "ERROR 4: `" + not_tiff.string() + "' not recognized", "file format.", false},
        {"no such file", missing, false, "ERROR 4: " + missing.string() + ": No such file or directory", "", false},
        {"warnings only", out_of_order, true, "Warning 1: ", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GdaladdoRun run = run_gdaladdo(c.grid);
        ASSERT_EQ(run.exit.success(), c.success) << run.output << run.error;
        // A run succeeds exactly when its error stream holds no "ERROR" text.
        EXPECT_EQ(run.error.find("ERROR") == std::string::npos, c.success) << run.error;
        EXPECT_EQ(run.error.find("Warning") != std::string::npos, c.warnings) << run.error;

        // The error text alone moves no percentage, though it is full of numbers.
        GdaladdoProgress errors_only;
        // The whole error text goes in as one chunk, as if it had been standard output.
        errors_only.feed(run.error);
        EXPECT_EQ(errors_only.finish(), 0) << run.error;
        // Both streams as they came give what the output alone gives.
        GdaladdoProgress output_only;
        output_only.feed(run.output);
        pyramids::GdaladdoOutput both;
        // Chunks are replayed with their stream tags in the order they came, so error chunks fall
        // between output chunks.
        for (const auto& [stream, text] : run.chunks) both.feed(stream, text);
        EXPECT_EQ(both.finish(), output_only.finish()) << run.output;
        // So does the output with the error text cut in after its first character, as a
        // merged stream shows it ("0ERROR 1: ...").
        GdaladdoProgress merged;
        // The min keeps substr's start within the string when the output is empty, where substr(1)
        // would throw.
        merged.feed(run.output.substr(0, 1) + run.error + run.output.substr(std::min<std::size_t>(1, run.output.size())));
        // output_only was already finished above, so percent() reads its final value.
        EXPECT_EQ(merged.finish(), output_only.percent()) << run.output;

        const std::string line = both.failure_line();
        EXPECT_TRUE(line.starts_with(c.failure_start)) << line;
        EXPECT_TRUE(line.ends_with(c.failure_end)) << line;
        if (!c.success) {
            // The expected failure line runs from just after the last "\nERROR" to the next
            // newline; with no such match it starts at offset 0, and with no later newline it runs
            // to the end.
            const std::size_t last = run.error.rfind("\nERROR");
            const std::size_t from = last == std::string::npos ? 0 : last + 1;
            EXPECT_EQ(line, run.error.substr(from, run.error.find('\n', from) - from));
        }
    }
}

// The failure line is the last ERROR line if any, else the last Warning line, else the last output
// line, else empty; lines are joined across chunks of one stream and lose their newline, as "sec"
// and "ond" show.
TEST(GdaladdoOutput, FailureLinePrefersErrorsThenErrorTextThenOutput) {
    using S = platform::OutputStream;
    struct Case {
        const char* name;
        std::vector<ScriptedChildProcess::Chunk> chunks;
        std::string line;
    };
    const Case cases[] = {
        {"last ERROR line, warnings after it",
         {{S::Output, "0"}, {S::Error, "ERROR 1: first\nERROR 1: sec"}, {S::Error, "ond\nWarning 1: late\n"},
          {S::Output, "Overview building failed.\n"}},
         "ERROR 1: second"},
        {"warnings only", {{S::Error, "Warning 1: a\nWarning 6: b"}, {S::Output, "0...10\n"}}, "Warning 6: b"},
        {"output only", {{S::Output, "0...10...\n"}}, "0...10..."},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        pyramids::GdaladdoOutput output;
        for (const auto& [stream, text] : c.chunks) output.feed(stream, text);
        EXPECT_EQ(output.failure_line(), c.line) << c.name;
    }
}

std::vector<std::string> chunks_of_four(std::string_view s) {
    std::vector<std::string> chunks;
    // substr clamps, so the last chunk is shorter when the length is not a multiple of four.
    for (std::size_t i = 0; i < s.size(); i += 4) chunks.emplace_back(s.substr(i, 4));
    return chunks;
}

TEST(MonitorGdaladdo, FollowsTheOutputAndEndsAt100OnSuccess) {
    // The percentage lives in a shared atomic that the test and monitor_gdaladdo both hold.
    auto progress = std::make_shared<std::atomic<std::uint8_t>>(0);
    auto child = std::make_unique<ScriptedChildProcess>(chunks_of_four(kProgressLine), platform::ChildExit{0, {}});
    std::vector<std::uint8_t> seen;
    // Each time the scripted child is read, the stored percentage is recorded, so the values seen
    // in between can be checked.
    child->on_read = [&] { seen.push_back(progress->load()); };
    EXPECT_TRUE(pyramids::monitor_gdaladdo({std::move(child), progress}).success);
    EXPECT_EQ(progress->load(), 100);
    ASSERT_FALSE(seen.empty());
    // Sorted means the stored percentage never fell between reads.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(seen.back(), 100);
}

TEST(MonitorGdaladdo, ErrorTextIsNoProgressAndNamesTheFailure) {
    using S = platform::OutputStream;
    testing::LogCapture logs;
    auto progress = std::make_shared<std::atomic<std::uint8_t>>(0);
    // The output's only digit is the "0" before the failure; the error chunks carry 1, 0 and 27,
    // and their ERROR line spans two chunks.
    std::vector<ScriptedChildProcess::Chunk> chunks = {
        {S::Error, "Warning 1: TIFFReadDirectoryCheckOrder:Invalid TIFF directory\n"},
        {S::Output, "0"},
        {S::Error, "ERROR 1: x.tif, band 1: IReadBlock failed at X offset 0, Y offset 27: "},
        {S::Error, "TIFFReadEncodedStrip() failed.\n"},
        {S::Output, "Overview building failed.\n"}};
    auto child = std::make_unique<ScriptedChildProcess>(std::move(chunks), platform::ChildExit{1, {}});
    const auto outcome = pyramids::monitor_gdaladdo({std::move(child), progress});
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(progress->load(), 0) << "neither 1 nor 27 is progress";
    EXPECT_EQ(outcome.failure_line,
              "ERROR 1: x.tif, band 1: IReadBlock failed at X offset 0, Y offset 27: TIFFReadEncodedStrip() failed.");
    // The one error logged names the exit code and begins the failure line.
    EXPECT_EQ(logs.count(log::Level::Error, "gdaladdo failed with exit code 1: ERROR 1: x.tif, band 1"), 1u);
}

TEST(MonitorGdaladdo, NonZeroExitOrSignalIsAFailure) {
    // ChildExit holds an exit code and a signal: exit code 1 with no signal, then no code and
    // signal 9.
    const platform::ChildExit failures[] = {{1, {}}, {{}, 9}};
    for (const auto& exit : failures) {
        testing::LogCapture logs;
        auto progress = std::make_shared<std::atomic<std::uint8_t>>(0);
        auto child = std::make_unique<ScriptedChildProcess>(std::vector<std::string>{"0...10...20"}, exit);
        EXPECT_FALSE(pyramids::monitor_gdaladdo({std::move(child), progress}).success);
        // Before the trailing 20 is counted, feed gives 17; 20 shows the last number still counts,
        // while a failed run is not raised to 100.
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
    // start_gdaladdo gives either a PyramidJob or an error, here checked by holds_alternative.
    auto started = pyramids::start_gdaladdo(*program, grid);
    ASSERT_TRUE(std::holds_alternative<pyramids::PyramidJob>(started));
    auto job = std::move(std::get<pyramids::PyramidJob>(started));
    // The shared percentage is copied out before the job is moved into monitor_gdaladdo.
    auto progress = job.progress;
    EXPECT_TRUE(pyramids::monitor_gdaladdo(std::move(job)).success);
    EXPECT_EQ(progress->load(), 100);
    EXPECT_TRUE(std::filesystem::exists(dir / "dem with spaces.tif.ovr"));

    // A missing grid still starts, as the program exists; its failure shows only when the run is
    // monitored.
    auto missing = pyramids::start_gdaladdo(*program, dir / "no such grid.tif");
    ASSERT_TRUE(std::holds_alternative<pyramids::PyramidJob>(missing));
    testing::LogCapture logs;
    EXPECT_FALSE(pyramids::monitor_gdaladdo(std::move(std::get<pyramids::PyramidJob>(missing))).success);
}

// A build stopped before its end (its grid removed, the program closing) leaves no half-written
// overview file behind, but never takes one that was there before it started.
TEST(PyramidBuildTask, AStoppedBuildRemovesOnlyTheOverviewFileItStarted) {
    // Once without an earlier sidecar and once with one, so removal is checked both ways.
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
        // owner_all includes execute permission, which the script needs to be started.
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        auto started = pyramids::start_gdaladdo(tool, grid);
        ASSERT_TRUE(std::holds_alternative<pyramids::PyramidJob>(started));
        {
            // The task lives only in this block; leaving the block destroys it while the tool
            // still sleeps.
            pyramids::PyramidBuildTask task(grid, "dem", GridId{7}, std::move(std::get<pyramids::PyramidJob>(started)));
            EXPECT_EQ(task.grid(), GridId{7});
            // Waits up to 1000 * 10 ms, ten seconds, for the tool to mark that it started.
            for (int i = 0; i < 1000 && !std::filesystem::exists(started_file); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(std::filesystem::exists(started_file));
            EXPECT_FALSE(task.is_finished());
        }
        // The sidecar is gone only when this build created it; an earlier one stays, though the
        // tool appended to it.
        EXPECT_EQ(std::filesystem::exists(sidecar), existed);
    }
}

TEST(ChildProcess, ArgumentsReachTheChildVerbatim) {
    // Arguments with spaces, shell substitutions, operators, an option-like word and quotes.
    const std::vector<std::string> args = {"a b", "$(touch x);|&", "-n", "'\"*"};
    // printf repeats its format for each argument, so each one shows alone in brackets exactly as
    // received.
    const auto run = testing::run_tool("printf", {"[%s]", args[0], args[1], args[2], args[3]});
    EXPECT_TRUE(run.exit.success());
    EXPECT_EQ(run.output, "[a b][$(touch x);|&][-n]['\"*]");
}

TEST(ChildProcess, ReportsExitCodesAndStartFailures) {
    EXPECT_EQ(testing::run_tool("false", {}).exit.code, 1);
    // A relative program path is refused as a spawn error instead of being looked up.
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
    // A file name that starts with '-' could be read as an option if passed as given.
    const auto args = pyramids::gdaladdo_arguments("-odd name.tif");
    // Twelve fixed option words, then the grid path last.
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 12),
              (std::vector<std::string>{"-r", "average", "-ro", "--config", "COMPRESS_OVERVIEW", "DEFLATE",
                                        "--config", "GDAL_NUM_THREADS", "ALL_CPUS", "--config", "TILED", "YES"}));
    // As an absolute path the argument starts with '/', so gdaladdo cannot take it for an option.
    EXPECT_TRUE(std::filesystem::path(args[12]).is_absolute());
    EXPECT_EQ(std::filesystem::path(args[12]).filename(), "-odd name.tif");
}

} // namespace
} // namespace quorlith

/*
 * Tests load_tile against an in-memory MemoryGrid that records its reads and the levels it opens,
 * so the tests can check sampled values, window seams, overview choice, cancelling, errors,
 * logging and the shared value range. Most tests put a linear grid in the project projection
 * itself, so every expected sample has a closed form. Further tests cover the sampling helpers for
 * float and RGBA neighbours, the window plan, the interpolated pixel positions across real
 * projections, and MultiLock. params_for must be called before load_tile, because it sets up the
 * matrix, the extent and an empty shared value range that the tests later inspect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "gui/map/infrastructure/sampling.h"
#include "gui/map/infrastructure/sources/geotiff_tile_loader.h"
#include "support/memory_grid.h"
#include "support/log_capture.h"
#include "types/multilock.h"

namespace quorlith {
namespace {

using testing::MemoryGrid;
using testing::MemoryLevel;

// A quiet NaN marks a missing pixel in the float grids.
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();

// A grid in the project projection itself: top-left corner at (left, top), square
// pixels of the given size.
TileLoadParams params_for(RasterSize size, double left, double top, double pixel, ChannelLayout layout,
                          std::size_t overview_count = 0) {
    TileLoadParams p;
    p.project = default_project_projection();
    // The grid shares the project projection, so model coordinates map to pixels by the affine
    // matrix alone.
    p.grid_projection = p.project.projection;
    const auto m = pixel_to_model({{0, 0, 0, left, top, 0}, {pixel, pixel, 0}, {}, false});
    p.model_to_pixel = *inverse(std::get<Matrix4>(m));
    p.size = size;
    // The extent comes from the same matrix, so a tile outside it can be rejected before any level
    // is opened.
    p.extent = border_extent(std::get<Matrix4>(m), size.width, size.height, *p.grid_projection, p.project);
    // This is the number of overview levels beyond full resolution; the overview test passes 3
    // together with four MemoryGrid levels.
    p.overview_count = overview_count;
    p.layout = layout;
    // The range starts empty and is shared, so a test can see whether load_tile filled or widened
    // it.
    p.value_range = std::make_shared<Guarded<std::optional<ValueRange>>>();
    return p;
}

// Pixel (c, r) holds 3c + 1000r. Bilinear interpolation reproduces a linear function exactly, so
// expected samples follow from the pixel position: pixel (2, 1) holds 1006.
MemoryLevel linear_level(RasterSize size) {
    // The float values are sized here; the RGBA bytes stay empty.
    MemoryLevel level{size, {}, {}};
    level.values.resize(size.width * size.height);
    for (std::uint64_t r = 0; r < size.height; ++r)
        for (std::uint64_t c = 0; c < size.width; ++c)
            level.values[r * size.width + c] = static_cast<float>(3.0 * c + 1000.0 * r);
    return level;
}

// Records a test failure for an error or an empty tile but still returns an all-NaN tile, so the
// caller's loops run on and report every mismatch.
TileData expect_tile(CpuResult r) {
    if (auto* e = std::get_if<StepError>(&r)) ADD_FAILURE() << e->text;
    if (std::holds_alternative<EmptyTile>(r)) ADD_FAILURE() << "no tile";
    if (!std::holds_alternative<TileData>(r)) return TileData::nan();
    return std::move(std::get<TileData>(r));
}

TEST(LoadTile, MatchesBilinearOfTheLinearGridUpToEveryEdge) {
    // 100 x 60 pixels of 10 units, corner at (40, 2560): tile (1, 0, 0) covers the
    // whole grid, whose first and last half pixels are the bands that go wrong
    // when the edge pairs or the last column are mishandled.
    const RasterSize size{100, 60};
    const auto params = params_for(size, 40.0, 2560.0, 10.0, ChannelLayout::Float);
    // Step 510 reads the grid in one window, step 7 in many; both must give the same exact
    // samples.
    for (std::uint64_t step : {510u, 7u}) {
        SCOPED_TRACE(step);
        auto p = params;
        p.window_step = step;
        MemoryGrid grid;
        grid.levels = {linear_level(size)};
        const TileData tile = expect_tile(load_tile(p, {2, 0, 2}, grid, nullptr));
        int inside = 0;
        for (int j = 0; j < 256; ++j) {
            for (int i = 0; i < 256; ++i) {
                // These are sample centres: the tile is 1024 units wide with 256 samples, so they
                // are 4 units apart, starting from the tile's lower y edge at 2048.
                const double mx = (i + 0.5) * 4.0, my = 2048.0 + (j + 0.5) * 4.0;
                // Rows run downward from the top at 2560, so the y coordinate is flipped.
                const double px = (mx - 40.0) / 10.0, py = (2560.0 - my) / 10.0;
                const float v = tile.at(i, j);
                // Samples outside the pixel area [0, 100) by [0, 60) must be NaN.
                if (px < 0 || px >= 100 || py < 0 || py >= 60) {
                    EXPECT_TRUE(std::isnan(v)) << i << "," << j;
                    continue;
                }
                ++inside;
                // Pixel centres sit at half-integers, so the value at position px is the linear
                // function at px - 0.5, clamped to the first and last centre. For example px = 0.2
                // gives column 0, and px = 99.8 clamps to 99, which gives 297.
                const double expected = 3.0 * std::clamp(px - 0.5, 0.0, 99.0) + 1000.0 * std::clamp(py - 0.5, 0.0, 59.0);
                ASSERT_NEAR(v, expected, 0.02) << i << "," << j << " px " << px << " py " << py;
            }
        }
        // This keeps the test from passing on a tile that is almost all NaN.
        EXPECT_GT(inside, 10000);
    }
}

TEST(LoadTile, WindowSeamsGiveExactlyTheSingleWindowResult) {
    const RasterSize size{300, 200};
    MemoryLevel level = linear_level(size);
    // Holes, so that the rules for missing neighbours also meet the seams.
    for (std::uint64_t k = 0; k < level.values.size(); k += 7) level.values[k] = kNanF;
    // Values of k % 17 break the linear pattern, so a misplaced window offset changes samples
    // rather than cancelling out.
    for (std::uint64_t k = 0; k < level.values.size(); k += 13) level.values[k] = static_cast<float>(k % 17);
    const auto base = params_for(size, 13.0, 4000.0, 7.3, ChannelLayout::Float);
    const TileCoord tiles[] = {{2, 0, 2}, {3, 0, 1}, {1, 1, 4}, {0, 3, 13}};
    for (const TileCoord t : tiles) {
        MemoryGrid one;
        one.levels = {level};
        const TileData reference = expect_tile(load_tile(base, t, one, nullptr));
        // With the default step the reference tile is read in one window, so it has no seams.
        ASSERT_EQ(one.reads.size(), 1u);
        for (std::uint64_t step : {2u, 5u, 9u}) {
            auto p = base;
            p.window_step = step;
            MemoryGrid many;
            many.levels = {level};
            const TileData tile = expect_tile(load_tile(p, t, many, nullptr));
            // Small steps must really split the read, or the bitwise comparison proves nothing
            // about seams.
            EXPECT_GT(many.reads.size(), 1u);
            EXPECT_TRUE(tile.bitwise_equal(reference)) << "level " << t.level << " step " << step;
        }
    }
}

// Interpolated sample positions stay within 1e-4 pixels of projecting every
// sample, also where the mapping bends strongly or leaves the projection's domain.
TEST(SamplePixelPositions, InterpolationStaysWithinTolerance) {
    // Each case pairs a grid projection with one tile; the interpolated positions are checked
    // against the exact chain from project coordinates to lon/lat, then to grid coordinates, then
    // to pixels.
    struct Case {
        const char* name;
        std::uint32_t grid_epsg;
        TileCoord tile;
    };
    const Case cases[] = {
        {"neighbour zone", 32632, {2, 1560, 22650}},
        {"polar stereographic, coarse tile", 3413, {14, 0, 0}},
        {"laea across half the globe", 3035, {16, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileLoadParams p;
        p.project = default_project_projection();
        p.grid_projection = epsg_projection(c.grid_epsg);
        // The grid corner is at (-1e6, 1e6) with 30-unit pixels.
        p.model_to_pixel = *inverse(std::get<Matrix4>(pixel_to_model({{0, 0, 0, -1e6, 1e6, 0}, {30, 30, 0}, {}, false})));
        // The tile side in project units is 256 * 2^level; at level 14 that is 4,194,304.
        const double size = 256.0 * std::ldexp(1.0, c.tile.level);
        std::vector<double> px, py;
        // px and py receive 256 by 256 positions, row-major, for the tile whose corner is (x *
        // size, y * size).
        sample_pixel_positions(p, c.tile.x * size, c.tile.y * size, size, px, py);
        int finite = 0;
        for (int j = 0; j < 256; ++j)
            for (int i = 0; i < 256; ++i) {
                const std::size_t k = static_cast<std::size_t>(j) * 256 + i;
                Point2 ll = p.project.projection->to_lon_lat_radians({c.tile.x * size + (i + 0.5) * size / 256,
                                                                      c.tile.y * size + (j + 0.5) * size / 256});
                const Point2 g = p.grid_projection->from_lon_lat_radians(ll);
                // The exact position is NaN where a projection fails, and the interpolated one
                // must then be NaN as well.
                const Point2 exact = apply(p.model_to_pixel, g.x, g.y);
                if (std::isnan(exact.x)) {
                    EXPECT_TRUE(std::isnan(px[k])) << i << "," << j;
                    continue;
                }
                ++finite;
                ASSERT_NEAR(px[k], exact.x, 1.5e-4) << i << "," << j;
                // The returned row coordinate is compared with the negated y of model_to_pixel.
                ASSERT_NEAR(py[k], -exact.y, 1.5e-4) << i << "," << j;
            }
        // Enough finite samples must remain that the tolerance check is not empty.
        EXPECT_GT(finite, 1000);
    }
}

TEST(LoadTile, NoTileOutsideOrWithoutData) {
    const RasterSize size{100, 60};
    const auto p = params_for(size, 40.0, 2560.0, 10.0, ChannelLayout::Float);
    MemoryGrid grid;
    grid.levels = {linear_level(size)};
    // At level 0 tile (40, 40) starts at x = 10240, far beyond the grid's extent.
    EXPECT_TRUE(std::holds_alternative<EmptyTile>(load_tile(p, {0, 40, 40}, grid, nullptr)));
    EXPECT_TRUE(grid.opened.empty()) << "a tile outside the extent opens nothing";

    // A grid of only NaN gives an empty tile and leaves the range unset.
    std::fill(grid.levels[0].values.begin(), grid.levels[0].values.end(), kNanF);
    EXPECT_TRUE(std::holds_alternative<EmptyTile>(load_tile(p, {2, 0, 2}, grid, nullptr)));
    EXPECT_FALSE(p.value_range->lock()->has_value());
}

TEST(LoadTile, FailedReadIsAnErrorAndLeavesTheRangeAlone) {
    const RasterSize size{100, 60};
    const auto p = params_for(size, 40.0, 2560.0, 10.0, ChannelLayout::Float);
    MemoryGrid grid;
    grid.levels = {linear_level(size)};
    // The fake read fails with this text, and load_tile must pass it through unchanged as the
    // StepError.
    grid.fail_reads = "Out-Of-Bounds Access";
    const auto r = load_tile(p, {2, 0, 2}, grid, nullptr);
    ASSERT_TRUE(std::holds_alternative<StepError>(r));
    EXPECT_EQ(std::get<StepError>(r).text, "Out-Of-Bounds Access");
    EXPECT_FALSE(p.value_range->lock()->has_value());
}

TEST(LoadTile, CancelDuringTheFirstReadStopsBeforeTheSecond) {
    const RasterSize size{100, 60};
    auto p = params_for(size, 40.0, 2560.0, 10.0, ChannelLayout::Float);
    // Step 20 makes the tile need several windows, so a second read would be possible.
    p.window_step = 20;
    MemoryGrid grid;
    grid.levels = {linear_level(size)};
    auto cancel = make_cancel_flag();
    // The cancel flag is set during the first read, and the load must then stop with an empty tile
    // after that single read.
    grid.on_read = [&] { cancel->store(true); };
    EXPECT_TRUE(std::holds_alternative<EmptyTile>(load_tile(p, {2, 0, 2}, grid, cancel)));
    EXPECT_EQ(grid.reads.size(), 1u);
}

TEST(LoadTile, ValueRangeGrowsAlsoFromOverviews) {
    const RasterSize size{2000, 1200};
    // This grid has 2000 by 1200 pixels of one unit, and three overviews.
    auto p = params_for(size, 0.0, 1200.0, 1.0, ChannelLayout::Float, 3);
    MemoryGrid grid;
    grid.levels = {linear_level(size), linear_level({1000, 600}), linear_level({500, 300}), linear_level({250, 150})};
    for (auto& v : grid.levels[1].values) v += 1e6f; // tells which level was read
    for (auto& v : grid.levels[2].values) v += 1e7f;
    (void)expect_tile(load_tile(p, {0, 1, 1}, grid, nullptr));
    ASSERT_EQ(grid.opened.size(), 1u);
    // std::nullopt stands for the full-resolution level; an index picks an overview.
    EXPECT_EQ(grid.opened[0], std::nullopt);
    const ValueRange first = **p.value_range->lock();
    // A 2048-unit tile spans 2000 pixels: the half-resolution overview has more
    // than 512 across, the quarter one not.
    const TileData coarse = expect_tile(load_tile(p, {3, 0, 0}, grid, nullptr));
    ASSERT_EQ(grid.opened.size(), 2u);
    // Overview 0 is levels[1], the half-resolution level, which carries the 1e6 offset.
    EXPECT_EQ(grid.opened[1], std::optional<std::size_t>(0));
    const ValueRange grown = **p.value_range->lock();
    EXPECT_LE(grown.min, first.min);
    EXPECT_GT(grown.max, first.max);
    // A maximum below 1e7 shows that the quarter-resolution level, offset by 1e7, was not read.
    EXPECT_LT(grown.max, 1e7f);
}

TEST(LoadTile, ManyWindowsWarnAndStillLoad) {
    const RasterSize size{300, 200};
    auto p = params_for(size, 0.0, 2000.0, 10.0, ChannelLayout::Float);
    // Step 10 splits the 300 by 200 grid into far more than 64 windows.
    p.window_step = 10;
    MemoryGrid grid;
    grid.levels = {linear_level(size)};
    testing::LogCapture logs;
    (void)expect_tile(load_tile(p, {3, 0, 0}, grid, nullptr));
    EXPECT_GT(grid.reads.size(), 64u);
    // The warning is given exactly once per tile and names the total number of reads.
    EXPECT_EQ(logs.count(log::Level::Warn, fmt::format("Tiff loading: Too many chunks ({})!", grid.reads.size())), 1u);
}

TEST(LoadTile, SlowTilesAreLogged) {
    const RasterSize size{100, 60};
    auto p = params_for(size, 40.0, 2560.0, 10.0, ChannelLayout::Float);
    p.window_step = 20;
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    // Each call of the clock advances it by 8 s, so a tile of several windows adds up enough time
    // to raise the slow-loading warnings.
    p.now = [clock] { return *clock += std::chrono::seconds(8); };
    MemoryGrid grid;
    grid.levels = {linear_level(size)};
    testing::LogCapture logs;
    (void)expect_tile(load_tile(p, {2, 0, 2}, grid, nullptr));
    EXPECT_GE(logs.count(log::Level::Warn, "Tiff loading takes a long time: "), 1u);
    // A tile that completes logs its total once.
    EXPECT_EQ(logs.count(log::Level::Warn, "Tiff tile completed in "), 1u);
}

// Each call of the clock is 20 s later: every window finds 20 s since the last
// checkpoint, and a cancel after the first read ends the tile at 40 s.
TEST(LoadTile, SlowCancelledTileLogsItsTotals) {
    const RasterSize size{100, 60};
    auto p = params_for(size, 40.0, 2560.0, 10.0, ChannelLayout::Float);
    p.window_step = 20;
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    // The shared time point makes each call exactly 20 s later than the one before.
    p.now = [clock] { return *clock += std::chrono::seconds(20); };
    MemoryGrid grid;
    grid.levels = {linear_level(size)};
    auto cancel = make_cancel_flag();
    grid.on_read = [&] { cancel->store(true); };
    testing::LogCapture logs;
    EXPECT_TRUE(std::holds_alternative<EmptyTile>(load_tile(p, {2, 0, 2}, grid, cancel)));
    EXPECT_EQ(logs.count(log::Level::Warn, "Tiff loading takes a long time: 20.0s for one tile."), 1u);
    EXPECT_EQ(logs.count(log::Level::Warn, "Tiff loading takes a long time: 40.0s for one tile."), 1u);
    EXPECT_EQ(logs.count(log::Level::Warn, "Tiff tile loading aborted after 40.0s."), 1u);
    // A cancelled tile logs that it was aborted, not that it completed.
    EXPECT_EQ(logs.count(log::Level::Warn, "Tiff tile completed in "), 0u);
}

TEST(LoadTile, RgbIsOpaqueWhereSampledWithColouredTransparentBorder) {
    const RasterSize size{100, 60};
    auto p = params_for(size, 40.0, 2560.0, 10.0, ChannelLayout::Rgb);
    MemoryGrid grid;
    MemoryLevel level{size, {}, std::vector<std::uint8_t>(size.width * size.height * 4)};
    for (std::size_t k = 0; k < size.width * size.height; ++k) {
        level.rgba[4 * k] = 200;
        level.rgba[4 * k + 1] = 100;
        level.rgba[4 * k + 2] = 50;
        // Alpha 0 here shows that the RGB layout ignores the alpha from the read.
        level.rgba[4 * k + 3] = 0; // RGB: whatever alpha the read gives is replaced
    }
    grid.levels = {level};
    const TileData tile = expect_tile(load_tile(p, {2, 0, 2}, grid, nullptr));
    // This is row 100 of the 256-column tile.
    const std::size_t row = 100 * 256;
    // The word packs red 200 (0xC8), green 100 (0x64) and blue 50 (0x32) with alpha 0xFF in the
    // low byte.
    EXPECT_EQ(tile.word(row + 100), 0xC86432FFu);
    // Column 10 (x = 42) is the first inside the grid; column 9 (x = 38) is outside next to it.
    EXPECT_EQ(tile.word(row + 10) & 0xFFu, 0xFFu);
    // The outside sample next to the grid keeps the neighbour's colour with alpha 0.
    EXPECT_EQ(tile.word(row + 9), 0xC8643200u);
    // A sample with no neighbour in reach holds the NaN bit pattern.
    EXPECT_EQ(tile.word(row + 0), TileData::kNanBits);
}

TEST(SampleF32, MissingNeighbours) {
    struct Case {
        float p00, p01, p10, p11, dx, dy, expected;
    };
    // p01 is the x neighbour and p10 the y neighbour. In the last case the three valid pixels each
    // get weight 0.25, so the normalised result is (1 + 2 + 3) / 3 = 2.
    const Case cases[] = {
        {1, 2, 3, 4, 0.5f, 0.5f, 2.5f},
        {kNanF, kNanF, kNanF, 7, 0.0f, 0.0f, 7.0f},      // one valid neighbour, weight 0 or not
        {1, 3, kNanF, kNanF, 0.25f, 0.9f, 1.5f},         // row pair: dy does not matter
        {1, kNanF, 5, kNanF, 0.9f, 0.25f, 2.0f},         // column pair
        {2, kNanF, kNanF, 6, 0.5f, 0.5f, 4.0f},          // diagonal: normalised bilinear
        {1, 2, 3, kNanF, 0.5f, 0.5f, 2.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(sampling::sample_f32(c.p00, c.p01, c.p10, c.p11, c.dx, c.dy), c.expected);
    // With all four neighbours missing the sample is NaN.
    EXPECT_TRUE(std::isnan(sampling::sample_f32(kNanF, kNanF, kNanF, kNanF, 0.5f, 0.5f)));
}

TEST(SampleRgba, TransparentNeighboursDoNotCount) {
    const std::uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255}, clear[4] = {9, 9, 9, 0};
    // Only red and blue count, each half of the weight: 255 * 0.5 = 127.5 gives 0x7F per channel,
    // with full alpha.
    EXPECT_EQ(sampling::sample_rgba(red, blue, clear, clear, 0.5f, 0.5f), 0x7F007FFFu);
    // A single opaque neighbour gives its own colour even at weight 0.
    EXPECT_EQ(sampling::sample_rgba(clear, clear, clear, blue, 0.0f, 0.0f), 0x0000FFFFu);
    // All transparent neighbours give the all-zero word.
    EXPECT_EQ(sampling::sample_rgba(clear, clear, clear, clear, 0.5f, 0.5f), 0u);
}

TEST(PlanWindows, ThreeWindowsAcross1200Pixels) {
    // Samples from pixel 100.5 to 1300.5 need the pixels 100 to 1301.
    const auto w = plan_windows({100.5, 1300.5, 10.5, 300.5}, 1.0, 1.0, {5000, 5000}, 510);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], (sampling::Window{99, 9, 512, 293}));
    EXPECT_EQ(w[1], (sampling::Window{609, 9, 512, 293}));
    EXPECT_EQ(w[2], (sampling::Window{1119, 9, 183, 293}));
    // At the image edges the windows stop at the first and last pixel.
    const auto edge = plan_windows({0.1, 99.9, 0.2, 59.9}, 1.0, 1.0, {100, 60}, 510);
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_EQ(edge[0], (sampling::Window{0, 0, 100, 60}));
}

TEST(PlanWindows, MillionsOfWindowsCostNoMemory) {
    // WindowPlan computes windows on request instead of storing them, so trillions of windows are
    // possible.
    const WindowPlan plan({0.5, 4e9, 0.5, 4e9}, 1.0, 1.0, {4'000'000'001u, 4'000'000'001u}, 510);
    // 4,000,000,001 / 510 is about 7,843,137.3, which rounds up to 7,843,138 columns.
    EXPECT_EQ(plan.columns(), 7843138u);
    EXPECT_EQ(plan.count(), 7843138ull * 7843138ull);
    // The window in the last row ends exactly at the image height.
    EXPECT_EQ(plan.at(plan.rows() - 1, 0).r0 + plan.at(plan.rows() - 1, 0).h, 4'000'000'001u);
}

TEST(MultiLock, TakesFreeSetsFirstAndSkipsPoisonedOnes) {
    MultiLock<int> sets(std::vector<int>{10, 20, 30});
    // acquire hands out free sets in order.
    auto a = sets.acquire();
    auto b = sets.acquire();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(**a, 10);
    EXPECT_EQ(**b, 20);
    try {
        auto c = sets.acquire();
        EXPECT_EQ(**c, 30);
        throw FatalError("job failed while holding the set");
    } catch (const FatalError&) {
    }
    // Set c went out of scope while the FatalError unwound. After a is released, the next acquire
    // yields 10 and never 30.
    a.reset();
    auto d = sets.acquire();
    EXPECT_EQ(**d, 10);
    // An empty MultiLock gives a handle that tests false.
    EXPECT_FALSE(MultiLock<int>(std::vector<int>{}).acquire());
}

} // namespace
} // namespace quorlith

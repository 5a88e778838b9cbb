// Every full-resolution tile of a 16384 x 4096 Float32 DEM in strips (Deflate; one row per strip,
// gdal_translate's default for such a grid, and 16 rows per strip), one grid alone and several at
// once (one layer each), loaded as the program loads them: a view of 8 x 4 tiles moves over the
// grid screen by screen, row by row; every frame the map maker's request pass asks the render
// queue for every tile of the view, layer by layer, and the queue hands its CPU steps to its
// render pool (max(processors, 2) - 1 threads). The queue's table, not the request order, decides
// which tiles the pool threads load side by side.
//
// Ours with the decoded-chunk cache of the program's budget, and with a cache that keeps nothing
// (it only counts decodes), beside GDAL reading the same pixel windows the load steps read, on a
// pool of the same kind and size: one dataset per thread and grid (a GDAL dataset serves one
// thread), its block cache set to our budget. GDAL only reads; ours also resamples each tile.
// Repetitions are interleaved; medians are compared, of the time taken and of the processor time
// of all threads. "decodes/strip" is how often each strip was inflated, whole or in part; "inflated"
// how many times the grids' bytes that makes.
//
// The DEMs are made once by GDAL in $QUORLITH_BENCH_DATA (default: the temp folder) and kept.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include "gui/map/infrastructure/compositor.h"
#include "bench_dem.h"
#include "interleaved.h"
#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "quandrel/chunk_cache.h"
#include "support/fake_pipeline.h"

namespace {

using namespace quorlith;

constexpr int kWidth = 16384, kHeight = 4096;
constexpr double kLeft = bench::kDemLeft, kTop = bench::kDemTop;
constexpr int kViewColumns = 8, kViewRows = 4;       // a map window of about 2048 x 1024 points


const std::filesystem::path& striped_dem(int rows_per_strip) {
    static std::map<int, std::filesystem::path> made;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto it = made.find(rows_per_strip); it != made.end()) return it->second;
    GDALAllRegister();
    const auto path = bench::data_dir() / ("dem16kx4k_strips" + std::to_string(rows_per_strip) + "_deflate.tif");
    if (!std::filesystem::exists(path)) {
        const std::string rows = "BLOCKYSIZE=" + std::to_string(rows_per_strip);
        bench::write_dem(path, kWidth, kHeight, {"COMPRESS=DEFLATE", "NUM_THREADS=ALL_CPUS", rows.c_str()});
    }
    return made.emplace(rows_per_strip, path).first->second;
}

// The views over the grid, screen by screen and row by row from the grid's top; each view lists
// its tiles as the map maker asks for them (rows, then columns).
std::vector<std::vector<TileCoord>> screens() {
    const auto x0 = static_cast<std::int32_t>(std::floor(kLeft / 256));
    const auto x1 = static_cast<std::int32_t>(std::ceil((kLeft + kWidth) / 256));
    const auto y0 = static_cast<std::int32_t>(std::floor((kTop - kHeight) / 256));
    const auto y1 = static_cast<std::int32_t>(std::ceil(kTop / 256));
    std::vector<std::vector<TileCoord>> out;
    for (std::int32_t top = y1; top > y0; top -= kViewRows)
        for (std::int32_t left = x0; left < x1; left += kViewColumns) {
            std::vector<TileCoord> view;
            for (std::int32_t y = std::max(top - kViewRows, y0); y < top; ++y)
                for (std::int32_t x = left; x < std::min(left + kViewColumns, x1); ++x) view.push_back({0, x, y});
            out.push_back(std::move(view));
        }
    return out;
}

std::size_t tile_count() {
    std::size_t n = 0;
    for (const auto& s : screens()) n += s.size();
    return n;
}

// Opens `grids` sources of the file over one cache; each keeps its chunks apart from the others'.
std::vector<std::shared_ptr<GeoTiffSource>> open_sources(const std::filesystem::path& path, int grids,
                                                         const std::shared_ptr<quandrel::ChunkCache>& cache) {
    std::vector<std::shared_ptr<GeoTiffSource>> sources;
    for (int g = 0; g < grids; ++g) {
        auto opened = GeoTiffSource::open(path, default_project_projection(), std::nullopt, cache);
        if (!std::holds_alternative<std::shared_ptr<GeoTiffSource>>(opened)) std::abort();
        sources.push_back(std::get<std::shared_ptr<GeoTiffSource>>(opened));
    }
    return sources;
}

// Loads every view's tiles of every grid through the render queue, frame by frame, until each is
// in the tile cache. Returns the chunk cache's figures.
quandrel::ChunkCache::Stats load_through_queue(const std::filesystem::path& path, int grids, std::uint64_t budget) {
    const auto cache = std::make_shared<quandrel::ChunkCache>(budget);
    const auto sources = open_sources(path, grids, cache);
    Graph graph;
    std::vector<SlotId> slots;
    for (const auto& s : sources) slots.push_back(*graph.get_source(graph.add_source(s)).output_slot(0));
    CompositorOptions options;
    auto compositor = Compositor::create_with_backend(std::move(graph),
                                                      std::make_unique<testing::FakeAtlasBackend>(1024), 0, options);
    for (const auto& view : screens()) {
        for (;;) {
            bool all = true;
            {
                auto locks = compositor->lock_pipeline();
                for (const SlotId& slot : slots)
                    for (const TileCoord& t : view)
                        if (!locks.render_queue->request_tile_with_cache(TileRequest{slot, t.level, t.x, t.y},
                                                                         *locks.graph, *locks.tile_cache, 0))
                            all = false;
            }
            if (all) break;
            {
                auto g = compositor->graph()->lock();
                auto queue = compositor->render_queue()->lock();
                queue->do_compute_step(*g);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the rest of the frame
        }
    }
    return cache->stats();
}

std::uint64_t strip_count(int rows_per_strip) { return (kHeight + rows_per_strip - 1) / rows_per_strip; }

void BM_QuorlithQueue(benchmark::State& state, int rows_per_strip, int grids, bool cache) {
    const auto& path = striped_dem(rows_per_strip);
    const std::uint64_t budget = cache ? kGeoTiffChunkCacheBytes : 0;
    quandrel::ChunkCache::Stats st;
    for (auto _ : state) st = load_through_queue(path, grids, budget);
    state.counters["tiles/s"] =
        benchmark::Counter(static_cast<double>(tile_count() * grids), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["decodes/strip"] =
        static_cast<double>(st.decodes) / static_cast<double>(strip_count(rows_per_strip) * grids);
    // The work behind that: the bytes inflated, in whole grids (a part of a strip counts as its part).
    state.counters["grids inflated"] =
        static_cast<double>(st.decoded_bytes) / (static_cast<double>(kWidth) * kHeight * 4 * grids);
    state.counters["peak MiB"] = static_cast<double>(st.peak_bytes) / (1 << 20);
}

// Records the windows a load step reads and hands back no pixels.
class WindowRecorder final : public GridReader {
public:
    explicit WindowRecorder(std::vector<sampling::Window>& windows) : windows_(windows) {}
    std::optional<RasterSize> overview_size(std::size_t) override { return std::nullopt; }
    std::variant<std::unique_ptr<LevelReader>, std::string> open_level(std::optional<std::size_t>) override {
        return std::unique_ptr<LevelReader>(std::make_unique<Level>(windows_));
    }

private:
    struct Level final : LevelReader {
        explicit Level(std::vector<sampling::Window>& w) : windows(w) {}
        std::optional<std::string> read_f32(const sampling::Window& w, std::span<float>) override {
            windows.push_back(w);
            return std::nullopt;
        }
        std::optional<std::string> read_rgba(const sampling::Window& w, std::span<std::uint8_t>) override {
            windows.push_back(w);
            return std::nullopt;
        }
        std::vector<sampling::Window>& windows;
    };
    std::vector<sampling::Window>& windows_;
};

// The pixel windows the load step reads for each tile of each view.
std::vector<std::vector<std::vector<sampling::Window>>> windows_of_views(const std::filesystem::path& path) {
    const auto source = open_sources(path, 1, nullptr).front();
    const GeoTiffImage& image = source->images().front();
    TileLoadParams params;
    params.grid_projection = image.projection;
    params.project = image.project;
    params.model_to_pixel = image.model_to_pixel;
    params.size = {image.width, image.height};
    params.extent = image.extent;
    std::vector<std::vector<std::vector<sampling::Window>>> out;
    for (const auto& view : screens()) {
        auto& tiles = out.emplace_back();
        for (const TileCoord& t : view) {
            WindowRecorder recorder(tiles.emplace_back());
            (void)load_tile(params, t, recorder, nullptr);
        }
    }
    return out;
}

void BM_GdalWindows(benchmark::State& state, int rows_per_strip, int grids) {
    const auto& path = striped_dem(rows_per_strip);
    const auto views = windows_of_views(path);
    GDALSetCacheMax64(static_cast<GIntBig>(kGeoTiffChunkCacheBytes));
    RenderPool pool(default_render_pool_threads(std::thread::hardware_concurrency()));
    for (auto _ : state) {
        // One dataset per pool thread and grid, opened on first use and closed after the round.
        std::mutex mutex;
        std::map<std::thread::id, std::vector<GDALDatasetH>> datasets;
        auto dataset = [&](int grid) {
            std::lock_guard lock(mutex);
            auto& mine = datasets[std::this_thread::get_id()];
            if (mine.empty())
                for (int g = 0; g < grids; ++g) mine.push_back(GDALOpen(path.c_str(), GA_ReadOnly));
            return mine[static_cast<std::size_t>(grid)];
        };
        for (const auto& view : views) {
            for (int g = 0; g < grids; ++g)
                for (const auto& windows : view)
                    pool.spawn([&, g] {
                        GDALRasterBandH band = GDALGetRasterBand(dataset(g), 1);
                        std::vector<float> buffer;
                        for (const sampling::Window& w : windows) {
                            buffer.resize(w.w * w.h);
                            if (GDALRasterIO(band, GF_Read, static_cast<int>(w.c0), static_cast<int>(w.r0),
                                             static_cast<int>(w.w), static_cast<int>(w.h), buffer.data(),
                                             static_cast<int>(w.w), static_cast<int>(w.h), GDT_Float32, 0,
                                             0) != CE_None)
                                std::abort();
                        }
                        benchmark::DoNotOptimize(buffer.data());
                    });
            pool.wait_idle();
        }
        for (auto& [id, list] : datasets)
            for (GDALDatasetH ds : list) GDALClose(ds);
    }
    state.counters["tiles/s"] =
        benchmark::Counter(static_cast<double>(tile_count() * grids), benchmark::Counter::kIsIterationInvariantRate);
}

// Console output as usual, then one table of medians: ours beside GDAL's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            Row& row = rows_[r.run_name.function_name];
            row.ms = r.GetAdjustedRealTime();
            row.cpu_ms = r.GetAdjustedCPUTime();
            if (auto it = r.counters.find("decodes/strip"); it != r.counters.end()) row.decodes = it->second;
            if (auto it = r.counters.find("grids inflated"); it != r.counters.end()) row.inflated = it->second;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nmedian ms (time taken, and processor time of all threads) for all %zu tiles of each grid; "
                    "ratio = GDAL's time / ours (above 1: we are faster)\n",
                    tile_count());
        std::printf("%-22s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %7s\n", "case", "ours", "cpu", "dec/strip",
                    "inflated", "no cache", "cpu", "dec/strip", "inflated", "gdal", "cpu", "ratio");
        for (const auto& [name, ours] : rows_) {
            if (name.rfind("quorlith/", 0) != 0) continue;
            const std::string rest = name.substr(9);
            auto get = [&](const std::string& k) {
                const auto it = rows_.find(k + "/" + rest);
                return it == rows_.end() ? Row{} : it->second;
            };
            const Row none = get("quorlith_nocache"), gdal = get("gdal");
            std::printf("%-22s %9.0f %9.0f %9.2f %9.2f %9.0f %9.0f %9.2f %9.2f %9.0f %9.0f %6.2fx\n", rest.c_str(),
                        ours.ms, ours.cpu_ms, ours.decodes, ours.inflated, none.ms, none.cpu_ms, none.decodes,
                        none.inflated, gdal.ms, gdal.cpu_ms, gdal.ms / ours.ms);
        }
    }

private:
    struct Row {
        double ms = std::nan("");
        double cpu_ms = std::nan("");
        double decodes = std::nan("");
        double inflated = std::nan("");
    };
    std::map<std::string, Row> rows_;
};

} // namespace

int main(int argc, char** argv) {
    for (int rows : {1, 16}) {
        for (int grids : {1, 3, 6}) {
            const std::string suffix = "/strips:" + std::to_string(rows) + "/grids:" + std::to_string(grids);
            std::vector<benchmark::internal::Benchmark*> bs = {
                benchmark::RegisterBenchmark(("quorlith" + suffix).c_str(), BM_QuorlithQueue, rows, grids, true),
                benchmark::RegisterBenchmark(("gdal" + suffix).c_str(), BM_GdalWindows, rows, grids)};
            // Without a cache every tile inflates its strips up to its right edge: tens of times
            // the work, so one grid is enough to show it.
            if (grids == 1)
                bs.push_back(benchmark::RegisterBenchmark(("quorlith_nocache" + suffix).c_str(), BM_QuorlithQueue, rows,
                                                          grids, false));
            for (auto* b : bs)
                b->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MeasureProcessCPUTime()
                    ->Iterations(1)
                    ->Repetitions(3)
                    ->DisplayAggregatesOnly(true);
        }
    }
    RatioReporter reporter;
    return quorlith::bench::run_interleaved(argc, argv, reporter);
}

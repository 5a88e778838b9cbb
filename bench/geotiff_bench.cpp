// Tile loading of a 16384 x 16384 Float32 DEM at three zoom levels, with and
// without overviews, on one thread and on all threads, with and without the
// decoded-chunk cache, beside GDAL's warper producing the same 256 x 256 bilinear
// tiles: at the overview level gdalwarp picks itself, and at the (finer) level our
// load step picks. Repetitions are interleaved; medians are compared.
//
// The striped sweep: every full-resolution tile of an 8192 x 8192 Float32 DEM in
// gdal_translate's default layout (Deflate, one row per strip), row by row on one
// thread, ours with the chunk cache beside gdalwarp reading from one dataset kept
// open for the whole sweep, so that its block cache holds the strips as ours does.
//
// The DEMs (deflate, tiled; deflate, striped) and the ".ovr" are made once by GDAL
// in $QUORLITH_BENCH_DATA (default: the temp folder) and kept for later runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include "bench_dem.h"
#include "interleaved.h"
#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "quandrel/chunk_cache.h"
#include "platform/child_process.h"

namespace {

using namespace quorlith;

constexpr int kSide = 16384;
constexpr double kLeft = bench::kDemLeft, kTop = bench::kDemTop;


bool run(const std::string& tool, const std::vector<std::string>& args) {
    auto program = platform::find_program(tool);
    if (!program) return false;
    auto spawned = platform::spawn_with_piped_output(*program, args);
    auto* child = std::get_if<std::unique_ptr<platform::ChildProcess>>(&spawned);
    if (child == nullptr) return false;
    char buffer[256];
    while (auto n = (*child)->read_output(buffer))
        if (*n == 0) break;
    return (*child)->wait().success();
}


struct Fixture {
    std::filesystem::path plain, with_overviews;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        GDALAllRegister();
        const auto dir = bench::data_dir();
        Fixture out{dir / "dem16k.tif", dir / "dem16k_ovr.tif"};
        if (!std::filesystem::exists(out.plain))
            bench::write_dem(out.plain, kSide, kSide,
                             {"TILED=YES", "COMPRESS=DEFLATE", "PREDICTOR=3", "NUM_THREADS=ALL_CPUS", "BIGTIFF=YES"});
        if (!std::filesystem::exists(overview_sidecar_path(out.with_overviews))) {
            std::filesystem::copy_file(out.plain, out.with_overviews, std::filesystem::copy_options::overwrite_existing);
            if (!run("gdaladdo", {"-q", "-ro", "-r", "average", "--config", "COMPRESS_OVERVIEW", "DEFLATE", "--config",
                                  "GDAL_NUM_THREADS", "ALL_CPUS", out.with_overviews.string()}))
                std::abort();
        }
        return out;
    }();
    return f;
}

// Up to 32 tiles of the level around the grid's centre.
std::vector<TileCoord> tiles_at(std::int32_t level) {
    const double size = 256.0 * std::ldexp(1.0, level);
    const double cx = kLeft + kSide / 2.0, cy = kTop - kSide / 2.0;
    const auto x0 = static_cast<std::int32_t>(std::floor(cx / size)) - 4;
    const auto y0 = static_cast<std::int32_t>(std::floor(cy / size)) - 2;
    std::vector<TileCoord> tiles;
    for (std::int32_t dy = 0; dy < 4; ++dy)
        for (std::int32_t dx = 0; dx < 8; ++dx) {
            const TileCoord t{level, x0 + dx, y0 + dy};
            const double tx0 = t.x * size, ty0 = t.y * size;
            if (tx0 < kLeft + kSide && tx0 + size > kLeft && ty0 < kTop && ty0 + size > kTop - kSide) tiles.push_back(t);
        }
    return tiles;
}

constexpr int kStripedSide = 8192;

const std::filesystem::path& striped_dem() {
    static const std::filesystem::path path = [] {
        GDALAllRegister();
        auto p = bench::data_dir() / "dem8k_strips_deflate.tif";
        if (!std::filesystem::exists(p)) bench::write_dem(p, kStripedSide, kStripedSide, {"COMPRESS=DEFLATE", "NUM_THREADS=ALL_CPUS"});
        return p;
    }();
    return path;
}

// Every tile of the level over a grid of `side` pixels at the fixtures' place, row by row from
// the grid's top (its first strip) down, as a sweep of the map over the whole grid loads them.
std::vector<TileCoord> sweep_tiles(std::int32_t level, int side) {
    const double size = 256.0 * std::ldexp(1.0, level);
    const auto x0 = static_cast<std::int32_t>(std::floor(kLeft / size));
    const auto x1 = static_cast<std::int32_t>(std::ceil((kLeft + side) / size));
    const auto y0 = static_cast<std::int32_t>(std::floor((kTop - side) / size));
    const auto y1 = static_cast<std::int32_t>(std::ceil(kTop / size));
    std::vector<TileCoord> tiles;
    for (std::int32_t y = y1 - 1; y >= y0; --y)
        for (std::int32_t x = x0; x < x1; ++x) tiles.push_back({level, x, y});
    return tiles;
}

// A fixed set of threads that runs job(i) for i in [0, n), like the render pool
// (threads live across iterations, so per-thread PROJ state is made once).
class Pool {
public:
    explicit Pool(unsigned threads) {
        for (unsigned k = 1; k < threads; ++k) threads_.emplace_back([this] { serve(); });
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void run(std::size_t n, const std::function<void(std::size_t)>& job) {
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            count_ = n;
            next_ = 0;
            done_ = 0;
            ++round_;
        }
        wake_.notify_all();
        work();
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return done_ == count_; });
    }

private:
    void work() {
        for (;;) {
            std::size_t i;
            const std::function<void(std::size_t)>* job;
            {
                std::lock_guard lock(mutex_);
                if (next_ >= count_) return;
                i = next_++;
                job = job_;
            }
            (*job)(i);
            std::lock_guard lock(mutex_);
            if (++done_ == count_) finished_.notify_all();
        }
    }
    void serve() {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || round_ != seen; });
                if (stop_) return;
                seen = round_;
            }
            work();
        }
    }
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0, next_ = 0, done_ = 0;
    std::uint64_t round_ = 0;
    bool stop_ = false;
};

void load_tiles(benchmark::State& state, const std::filesystem::path& path, const std::vector<TileCoord>& tiles,
                unsigned threads, bool cache) {
    // A cache of the default budget of its own, emptied before every round of tiles: each round
    // decodes every chunk it needs at least once, as gdalwarp's datasets opened per tile do.
    const auto chunks = cache ? std::make_shared<quandrel::ChunkCache>(kGeoTiffChunkCacheBytes) : nullptr;
    auto opened = GeoTiffSource::open(path, default_project_projection(), std::nullopt, chunks);
    if (!std::holds_alternative<std::shared_ptr<GeoTiffSource>>(opened)) {
        state.SkipWithError(std::get<std::string>(opened).c_str());
        return;
    }
    const auto source = std::get<std::shared_ptr<GeoTiffSource>>(opened);
    Pool pool(threads);
    const std::function<void(std::size_t)> job = [&](std::size_t i) {
        auto r = source->load(tiles[i], nullptr);
        if (!std::holds_alternative<TileData>(r)) std::abort();
        benchmark::DoNotOptimize(r);
    };
    for (auto _ : state) {
        if (chunks) {
            state.PauseTiming();
            chunks->clear();
            state.ResumeTiming();
        }
        pool.run(tiles.size(), job);
    }
    state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(tiles.size()), benchmark::Counter::kIsIterationInvariantRate);
    // The most the cache ever held, against its budget.
    if (chunks) state.counters["cache peak MiB"] = static_cast<double>(chunks->stats().peak_bytes) / (1 << 20);
}

void BM_QuorlithTiles(benchmark::State& state, std::int32_t level, bool overviews, unsigned threads, bool cache) {
    load_tiles(state, overviews ? fixture().with_overviews : fixture().plain, tiles_at(level), threads, cache);
}

void BM_QuorlithSweep(benchmark::State& state) {
    load_tiles(state, striped_dem(), sweep_tiles(0, kStripedSide), 1, true);
}

// The overview GDAL counts as `-ovr N` that our load step picks for tiles of this level (1 m
// pixels, so a tile spans 256 * 2^level pixels), or "NONE" for the full-resolution image. The
// fixture holds no internal overviews, so ours and GDAL's lists are the sidecar's, in order.
std::string our_overview_level(const std::filesystem::path& path, std::int32_t level) {
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) std::abort();
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    std::vector<std::optional<RasterSize>> sizes;
    for (int i = 0; i < GDALGetOverviewCount(band); ++i) {
        GDALRasterBandH o = GDALGetOverview(band, i);
        sizes.push_back(RasterSize{static_cast<std::uint64_t>(GDALGetRasterBandXSize(o)),
                                   static_cast<std::uint64_t>(GDALGetRasterBandYSize(o))});
    }
    GDALClose(ds);
    const double span = 256.0 * std::ldexp(1.0, level);
    const auto chosen = choose_directory({1000.0, 1000.0 + span, 1000.0, 1000.0 + span}, {kSide, kSide}, sizes);
    return chosen ? std::to_string(*chosen) : "NONE";
}

// One 256 x 256 bilinear Float32 tile warped from src into memory.
void warp_tile(GDALDatasetH src, TileCoord tile, const std::string& ovr) {
    const double size = 256.0 * std::ldexp(1.0, tile.level);
    const double x0 = tile.x * size, y0 = tile.y * size;
    const std::vector<std::string> args = {"-q", "-of", "MEM", "-t_srs", "EPSG:25833", "-te", std::to_string(x0),
                                           std::to_string(y0), std::to_string(x0 + size), std::to_string(y0 + size),
                                           "-ts", "256", "256", "-r", "bilinear", "-dstnodata", "nan", "-ot", "Float32",
                                           "-ovr", ovr};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
    GDALDatasetH out = GDALWarp("", nullptr, 1, &src, options, nullptr);
    GDALWarpAppOptionsFree(options);
    if (out == nullptr) std::abort();
    GDALClose(out);
}

// ovr: gdalwarp's -ovr (AUTO, its default: the overview closest to the tile's resolution).
void BM_GdalWarpTiles(benchmark::State& state, std::int32_t level, bool overviews, unsigned threads, bool ours) {
    const auto& path = overviews ? fixture().with_overviews : fixture().plain;
    const std::string ovr = ours ? our_overview_level(path, level) : "AUTO";
    state.SetLabel("-ovr " + ovr);
    const auto tiles = tiles_at(level);
    Pool pool(threads);
    const std::function<void(std::size_t)> job = [&](std::size_t i) {
        // A dataset per tile, as the load step opens the file per tile.
        GDALDatasetH src = GDALOpen(path.c_str(), GA_ReadOnly);
        warp_tile(src, tiles[i], ovr);
        GDALClose(src);
    };
    for (auto _ : state) pool.run(tiles.size(), job);
    state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(tiles.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// The sweep through one dataset per round: its block cache (GDAL's default size) keeps every
// strip decoded for the first tile that crosses it for the tiles beside it.
void BM_GdalWarpSweep(benchmark::State& state) {
    const auto tiles = sweep_tiles(0, kStripedSide);
    for (auto _ : state) {
        GDALDatasetH src = GDALOpen(striped_dem().c_str(), GA_ReadOnly);
        for (const TileCoord& t : tiles) warp_tile(src, t, "AUTO");
        GDALClose(src);
    }
    state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(tiles.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Console output as usual, then one table of medians: our tiles beside gdalwarp's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nmedian ms for 32 tiles (fewer at level 6; the sweep: all %zu of level 0); ratio = gdalwarp time "
                    "/ ours (above 1: we are faster)\n",
                    sweep_tiles(0, kStripedSide).size());
        std::printf("%-42s %10s %10s %10s %10s %8s %8s\n", "case", "ours", "no cache", "warp auto", "warp ours",
                    "r auto", "r ours");
        for (const auto& [name, ours] : times_) {
            if (name.rfind("quorlith/", 0) != 0) continue;
            const std::string rest = name.substr(9);
            auto get = [&](const std::string& k) {
                const auto it = times_.find(k + "/" + rest);
                return it == times_.end() ? std::nan("") : it->second;
            };
            const double nocache = get("quorlith_nocache"), automatic = get("gdalwarp"), level = get("gdalwarp_ourlevel");
            std::printf("%-42s %10.1f %10.1f %10.1f %10.1f %7.2fx %7.2fx\n", rest.c_str(), ours, nocache, automatic,
                        level, automatic / ours, level / ours);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    const unsigned all = std::max(2u, std::thread::hardware_concurrency()) - 1; // the render pool's size
    for (std::int32_t level : {0, 3, 6}) {
        for (bool overviews : {false, true}) {
            for (unsigned threads : {1u, all}) {
                const std::string suffix = "/level:" + std::to_string(level) + (overviews ? "/overviews" : "/plain") +
                                           "/threads:" + std::to_string(threads);
                std::vector<benchmark::internal::Benchmark*> bs = {
                    benchmark::RegisterBenchmark(("quorlith" + suffix).c_str(), BM_QuorlithTiles, level, overviews,
                                                 threads, true),
                    benchmark::RegisterBenchmark(("quorlith_nocache" + suffix).c_str(), BM_QuorlithTiles, level,
                                                 overviews, threads, false),
                    benchmark::RegisterBenchmark(("gdalwarp" + suffix).c_str(), BM_GdalWarpTiles, level, overviews,
                                                 threads, false)};
                if (overviews)
                    bs.push_back(benchmark::RegisterBenchmark(("gdalwarp_ourlevel" + suffix).c_str(), BM_GdalWarpTiles,
                                                              level, overviews, threads, true));
                for (auto* b : bs) {
                    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly(true);
                    // Whole-grid reads without overviews take seconds: once is enough.
                    if (level == 6 && !overviews) b->Iterations(1); else b->MinTime(0.3);
                }
            }
        }
    }
    for (auto* b : {benchmark::RegisterBenchmark("quorlith/sweep/strips_deflate/level:0/threads:1", BM_QuorlithSweep),
                    benchmark::RegisterBenchmark("gdalwarp/sweep/strips_deflate/level:0/threads:1", BM_GdalWarpSweep)})
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly(true);
    RatioReporter reporter;
    return quorlith::bench::run_interleaved(argc, argv, reporter);
}

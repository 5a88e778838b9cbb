// Derivative tiles of a 4096 x 4096 DEM computed by the compute shaders on the
// headless context (llvmpipe here), beside GDAL's own computation of the same DEM in
// memory (GDALDEMProcessing from a MEM dataset to a MEM dataset, one thread) and beside
// the gdaldem command on the DEM as a GeoTIFF (process start and file I/O included), in
// one run with the repetitions interleaved. The shaders also run in their plain form, one
// pixel per invocation and nine image loads, for comparison. Prints median tiles per second, per core
// and the ratios.
#include <benchmark/benchmark.h>

#include <gdal.h>
#include <gdal_utils.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "gui/map/infrastructure/sources/hillshade_shader.h"
#include "gui/map/infrastructure/sources/slope_angle_shader.h"
#include "gui/map/infrastructure/sources/tpi_shader.h"
#include "support/derivatives_reference.h"
#include "support/gl_compute.h"
#include "support/headless_gl.h"
#include "support/nine_loads_form.h"
#include "support/run_child.h"

namespace {

using namespace quorlith;
using quorlith::testing::ComputeRunner;
using quorlith::testing::Grid;
using quorlith::testing::TestAtlas;

// With 256-pixel tiles, 4096 / 256 gives 16 tiles per axis and 256 tiles per full-resolution pass.
constexpr int kSize = 4096;
constexpr int kTiles = kSize / 256; // per axis

// Hills with some roughness; row 0 at the smallest y.
Grid make_dem() {
    // The fixed seed gives the same grid on every run; the noise is drawn in row-major order, so
    // changing the loop order changes the grid.
    Grid g(kSize, kSize);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            g(x, y) = float(300 + 120 * std::sin(x / 230.0) * std::cos(y / 310.0) + 40 * std::sin((x + 2 * y) / 57.0)) +
                      noise(rng);
    return g;
}

// Mean of the numbers of each 2 x 2 block.
Grid halve(const Grid& g) {
    // Integer division drops an odd last row or column. NaN samples are left out of the mean, for
    // example 1, 2, NaN, 3 gives 2, and a block of four NaNs stays NaN.
    Grid out(g.width / 2, g.height / 2);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            float sum = 0;
            int n = 0;
            for (int k = 0; k < 4; ++k) {
                // Bit 0 of k picks the column and bit 1 the row: k = 0, 1, 2, 3 reads (0,0),
                // (1,0), (0,1), (1,1).
                const float v = g.at(2 * x + (k & 1), 2 * y + (k >> 1));
                if (!std::isnan(v)) sum += v, ++n;
            }
            out(x, y) = n ? sum / n : std::numeric_limits<float>::quiet_NaN();
        }
    return out;
}

// Built once by scene() and shared by every benchmark: the four-level pyramid in an atlas, the
// tile-to-layer map, and the same DEM as a GeoTIFF and as a MEM dataset for the GDAL cases.
struct Scene {
    std::vector<Grid> levels; // 0 .. 3
    std::unique_ptr<TestAtlas> atlas;
    // Layers are numbered from 1, so 0, which block() uses for a neighbour outside the level, is
    // never a tile's layer.
    std::map<std::array<int, 3>, int> layer; // (level, x, y) -> atlas layer
    // The first layer after the tiles; the slope and aspect shader writes to out and out + 1,
    // which the two spare atlas layers provide.
    int out = 0;
    std::filesystem::path dir;
    std::string dem_tif;
    GDALDatasetH dem_mem = nullptr; // the DEM in a MEM dataset, for GDAL's in-memory computation

    // Row-major with dy outermost, so entry 4 is the tile itself. For tile (0, 0) the five entries
    // with dx or dy of -1 are 0.
    std::array<std::int32_t, 9> block(int level, int x, int y) const {
        std::array<std::int32_t, 9> b{};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                auto it = layer.find({level, x + dx, y + dy});
                b[3 * (dy + 1) + (dx + 1)] = it == layer.end() ? 0 : it->second;
            }
        return b;
    }
};

// Lets main delete the scene's folder only when the scene exists, since calling scene() there
// would otherwise build it, and need a GL context, just to remove it.
bool g_scene_built = false;

Scene& scene() {
    // A function-local static, so the pyramid, atlas and files are made on the first call only; a
    // missing GL context ends the process.
    static Scene s = [] {
        g_scene_built = true;
        Scene sc;
        std::string why;
        if (!quorlith::testing::make_headless_gl_current(&why)) {
            std::fprintf(stderr, "no GL context: %s\n", why.c_str());
            std::exit(1);
        }
        sc.levels.push_back(make_dem());
        for (int l = 1; l <= 3; ++l) sc.levels.push_back(halve(sc.levels.back()));
        int tiles = 0;
        // Levels of 4096, 2048, 1024 and 512 pixels give 256 + 64 + 16 + 4 = 340 tiles, so the
        // atlas has 343 layers.
        for (const Grid& g : sc.levels) tiles += (g.width / 256) * (g.height / 256);
        sc.atlas = std::make_unique<TestAtlas>(1 + tiles + 2);
        int next = 1;
        std::vector<float> tile(256 * 256);
        for (int l = 0; l < int(sc.levels.size()); ++l) {
            const Grid& g = sc.levels[l];
            for (int ty = 0; ty < g.height / 256; ++ty)
                for (int tx = 0; tx < g.width / 256; ++tx) {
                    // Copies tile row j from grid row 256 * ty + j into the contiguous buffer the
                    // atlas uploads.
                    for (int j = 0; j < 256; ++j)
                        for (int i = 0; i < 256; ++i) tile[256 * j + i] = g.at(256 * tx + i, 256 * ty + j);
                    sc.atlas->upload(next, tile.data());
                    sc.layer[{l, tx, ty}] = next++;
                }
        }
        // With 340 tiles in layers 1 to 340, out is 341.
        sc.out = next;

        // The same DEM as a GeoTIFF for gdaldem, top row first, one map unit per pixel.
        sc.dir = std::filesystem::temp_directory_path() / ("quorlith derivatives bench " + std::to_string(::getpid()));
        std::filesystem::create_directories(sc.dir);
        sc.dem_tif = (sc.dir / "dem.tif").string();
        GDALAllRegister();
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), sc.dem_tif.c_str(), kSize, kSize, 1, GDT_Float32, nullptr);
        // Left edge 0, top edge kSize, one unit per pixel and a negative y step: the file's first
        // row is the northmost.
        double transform[6] = {0, 1, 0, double(kSize), 0, -1};
        GDALSetGeoTransform(ds, transform);
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        const Grid& dem = sc.levels[0];
        for (int row = 0; row < kSize; ++row) {
            // File row 0 takes grid row kSize - 1, since the grid's row 0 is at the smallest y.
            const float* src = dem.values.data() + std::size_t(kSize - 1 - row) * kSize;
            if (GDALRasterIO(band, GF_Write, 0, row, kSize, 1, const_cast<float*>(src), kSize, 1, GDT_Float32, 0, 0) !=
                CE_None)
                std::exit(1);
        }
        // The MEM copy is read from the GeoTIFF before it is closed, so both hold the same
        // samples.
        sc.dem_mem = GDALCreateCopy(GDALGetDriverByName("MEM"), "", ds, FALSE, nullptr, nullptr, nullptr);
        GDALClose(ds);
        if (!sc.dem_mem) std::exit(1);
        return sc;
    }();
    return s;
}

// Tiles per second of every repetition, by case.
std::map<std::string, std::vector<double>> g_rates;

// Only one rate per repetition goes into g_rates; a repetition with no measured time adds none, so
// every entry holds at least one value.
void record(benchmark::State& state, const std::string& name, double seconds, int tiles) {
    state.counters["tiles_per_second"] = benchmark::Counter(tiles, benchmark::Counter::kIsRate);
    if (seconds > 0) g_rates[name].push_back(tiles / seconds);
}

// Takes a copy to sort. With an even count it averages the middle two: {1, 3, 4, 8} gives 3.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

template <typename Dispatch>
void run_gpu(benchmark::State& state, const std::string& name, Dispatch dispatch) {
    Scene& s = scene();
    double seconds = 0;
    int tiles = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int y = 0; y < kTiles; ++y)
            for (int x = 0; x < kTiles; ++x) dispatch(s, x, y);
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        tiles += kTiles * kTiles;
    }
    record(state, name, seconds, tiles);
}

// windowed uses the shader as shipped; otherwise the plain form with nine image loads per pixel.
void BM_GpuHillshade(benchmark::State& state, bool windowed) {
    scene(); // makes the context current first
    const std::string source =
        windowed ? std::string(hillshade_shader_source) : quorlith::testing::with_nine_loads_per_pixel(hillshade_shader_source);
    ComputeRunner runner(source, sizeof(HillshadeArgs));
    // Azimuth 315 and altitude 45, the same light as the -az and -alt of kHillshade.
    const auto light = hillshade_light_dir(315.0f, 45.0f);
    run_gpu(state, windowed ? "gpu hillshade" : "gpu hillshade, nine loads", [&](Scene& s, int x, int y) {
        // Every tile reads its level-0 3 x 3 block and writes to the same output layer,
        // overwriting the previous tile's result.
        runner.dispatch(*s.atlas, make_hillshade_args(light, 0, s.out, s.block(0, x, y)));
    });
}

void BM_GpuSlopeAspect(benchmark::State& state, bool windowed) {
    scene(); // makes the context current first
    const std::string source = windowed ? std::string(slope_angle_shader_source)
                                        : quorlith::testing::with_nine_loads_per_pixel(slope_angle_shader_source);
    ComputeRunner runner(source, sizeof(SlopeAngleArgs));
    run_gpu(state, windowed ? "gpu slope+aspect" : "gpu slope+aspect, nine loads", [&](Scene& s, int x, int y) {
        // Two output layers, out and out + 1, for the shader's two results.
        runner.dispatch(*s.atlas, make_slope_angle_args(0, s.out, s.out + 1, s.block(0, x, y)));
    });
}

void BM_GpuFastTpi(benchmark::State& state) {
    scene(); // makes the context current first
    ComputeRunner runner(tpi_shader_source, sizeof(TPIArgs));
    run_gpu(state, "gpu fast tpi", [&](Scene& s, int x, int y) {
        // The default parameters: inner radius 1 (level 0), outer 10 (level 3), window 5.
        const auto plan = plan_tpi_step({0, x, y}, 1.0f, 10.0f, 5.0f);
        std::array<std::int32_t, 18> layers{};
        const auto a = s.block(plan.inner.level, plan.inner.x, plan.inner.y);
        const auto b = s.block(plan.outer.level, plan.outer.x, plan.outer.y);
        std::copy(a.begin(), a.end(), layers.begin());
        std::copy(b.begin(), b.end(), layers.begin() + 9);
        runner.dispatch(*s.atlas, make_tpi_args(plan, s.out, layers));
    });
}

using Modes = std::vector<std::vector<std::string>>;

// The gdaldem command once per mode (slope and aspect are two runs), file in, file out.
void run_gdaldem(benchmark::State& state, const std::string& name, const Modes& modes) {
    Scene& s = scene();
    const std::string out = (s.dir / "out.tif").string();
    double seconds = 0;
    int tiles = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& mode : modes) {
            std::vector<std::string> argv{"gdaldem", mode[0], "-q", s.dem_tif, out};
            argv.insert(argv.end(), mode.begin() + 1, mode.end());
            // A failing run skips the case before record(), so it gets no rate and no ratios.
            if (quorlith::testing::run_child(argv) != 0) {
                state.SkipWithError("gdaldem failed");
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        tiles += kTiles * kTiles;
    }
    record(state, name, seconds, tiles);
}

// GDAL's own computation in memory: the MEM dataset in, a MEM dataset out, nothing else.
void run_gdal_in_memory(benchmark::State& state, const std::string& name, const Modes& modes) {
    Scene& s = scene();
    double seconds = 0;
    int tiles = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& mode : modes) {
            // The pointers in argv point into args, which lives until the options have been
            // parsed.
            std::vector<std::string> args{"-of", "MEM", "-q"};
            args.insert(args.end(), mode.begin() + 1, mode.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            GDALDEMProcessingOptions* options = GDALDEMProcessingOptionsNew(argv.data(), nullptr);
            // The empty name with MEM output keeps the result in memory; it is closed right after,
            // so each mode's result is made and freed within the timing.
            GDALDatasetH out = GDALDEMProcessing("", s.dem_mem, mode[0].c_str(), nullptr, options, nullptr);
            GDALDEMProcessingOptionsFree(options);
            if (!out) {
                state.SkipWithError("GDALDEMProcessing failed");
                return;
            }
            GDALClose(out);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        tiles += kTiles * kTiles;
    }
    record(state, name, seconds, tiles);
}

// The same light as the GPU case, and z and scale factors of 1 to match one map unit per pixel.
const Modes kHillshade = {{"hillshade", "-az", "315", "-alt", "45", "-z", "1", "-s", "1"}};
// Slope and aspect are two separate GDAL runs, both timed in one case.
const Modes kSlopeAspect = {{"slope", "-s", "1"}, {"aspect"}};

void BM_GdaldemHillshade(benchmark::State& state) { run_gdaldem(state, "gdaldem hillshade", kHillshade); }
void BM_GdaldemSlopeAspect(benchmark::State& state) { run_gdaldem(state, "gdaldem slope+aspect", kSlopeAspect); }
void BM_GdalMemHillshade(benchmark::State& state) { run_gdal_in_memory(state, "gdal in memory hillshade", kHillshade); }
void BM_GdalMemSlopeAspect(benchmark::State& state) {
    run_gdal_in_memory(state, "gdal in memory slope+aspect", kSlopeAspect);
}

// Five repetitions of each case give five rates for the medians printed in main.
BENCHMARK_CAPTURE(BM_GpuHillshade, windowed, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(BM_GpuHillshade, nine_loads, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(BM_GpuSlopeAspect, windowed, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(BM_GpuSlopeAspect, nine_loads, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_GpuFastTpi)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_GdalMemHillshade)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_GdalMemSlopeAspect)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_GdaldemHillshade)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_GdaldemSlopeAspect)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    // Ours and GDAL's repetitions alternate in random order, so a busy machine slows both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // llvmpipe runs on LP_NUM_THREADS threads, by default one per processor; GDAL on one.
    unsigned lp_threads = std::max(1u, std::thread::hardware_concurrency());
    if (const char* e = std::getenv("LP_NUM_THREADS")) lp_threads = static_cast<unsigned>(std::max(1, std::atoi(e)));
    std::printf("\nmedian tiles (256 x 256) per second; llvmpipe threads: %u, GDAL threads: 1\n", lp_threads);
    std::printf("%-30s %12s %12s\n", "case", "tiles/s", "per thread");
    for (const auto& [name, rates] : g_rates) {
        // Cases are told apart by the "gpu" prefix: only GPU rates are divided by the llvmpipe
        // thread count, GDAL's by 1.
        const bool gpu = name.rfind("gpu", 0) == 0;
        std::printf("%-30s %12.1f %12.1f\n", name.c_str(), median(rates), median(rates) / (gpu ? lp_threads : 1));
    }
    // Printed only when both cases ran. Against a GPU case no per-thread figure is given; against
    // GDAL, r / lp_threads compares one llvmpipe thread with GDAL's one, for example 8x on 4
    // threads gives 2x per thread.
    auto ratio = [&](const char* a, const char* b) {
        if (g_rates.count(a) && g_rates.count(b)) {
            const double r = median(g_rates[a]) / median(g_rates[b]);
            if (std::string(b).rfind("gpu", 0) == 0) std::printf("%-30s / %-30s %6.2fx\n", a, b, r);
            else std::printf("%-30s / %-30s %6.2fx  (per thread %.2fx)\n", a, b, r, r / lp_threads);
        }
    };
    std::printf("\n");
    ratio("gpu hillshade", "gdal in memory hillshade");
    ratio("gpu hillshade", "gdaldem hillshade");
    ratio("gpu hillshade", "gpu hillshade, nine loads");
    ratio("gpu slope+aspect", "gdal in memory slope+aspect");
    ratio("gpu slope+aspect", "gdaldem slope+aspect");
    ratio("gpu slope+aspect", "gpu slope+aspect, nine loads");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing at exit.
    if (g_scene_built) std::filesystem::remove_all(scene().dir, ec);
    return 0;
}

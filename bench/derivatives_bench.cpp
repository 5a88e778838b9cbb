// Derivative tiles of a 4096 x 4096 DEM computed by the compute shaders on the
// headless context (llvmpipe here), beside gdaldem hillshade and gdaldem slope on
// the same DEM as a GeoTIFF, in the same run. Prints tiles per second and the ratios.
#include <benchmark/benchmark.h>

#include <gdal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gui/map/infrastructure/sources/hillshade_shader.h"
#include "gui/map/infrastructure/sources/slope_angle_shader.h"
#include "gui/map/infrastructure/sources/tpi_shader.h"
#include "support/derivatives_reference.h"
#include "support/gl_compute.h"
#include "support/headless_gl.h"
#include "support/run_child.h"

namespace {

using namespace quorlith;
using quorlith::testing::ComputeRunner;
using quorlith::testing::Grid;
using quorlith::testing::TestAtlas;

constexpr int kSize = 4096;
constexpr int kTiles = kSize / 256; // per axis

// Hills with some roughness; row 0 at the smallest y.
Grid make_dem() {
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
    Grid out(g.width / 2, g.height / 2);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            float sum = 0;
            int n = 0;
            for (int k = 0; k < 4; ++k) {
                const float v = g.at(2 * x + (k & 1), 2 * y + (k >> 1));
                if (!std::isnan(v)) sum += v, ++n;
            }
            out(x, y) = n ? sum / n : std::numeric_limits<float>::quiet_NaN();
        }
    return out;
}

struct Scene {
    std::vector<Grid> levels; // 0 .. 3
    std::unique_ptr<TestAtlas> atlas;
    std::map<std::array<int, 3>, int> layer; // (level, x, y) -> atlas layer
    int out = 0;
    std::filesystem::path dir;
    std::string dem_tif;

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

bool g_scene_built = false;

Scene& scene() {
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
        for (const Grid& g : sc.levels) tiles += (g.width / 256) * (g.height / 256);
        sc.atlas = std::make_unique<TestAtlas>(1 + tiles + 2);
        int next = 1;
        std::vector<float> tile(256 * 256);
        for (int l = 0; l < int(sc.levels.size()); ++l) {
            const Grid& g = sc.levels[l];
            for (int ty = 0; ty < g.height / 256; ++ty)
                for (int tx = 0; tx < g.width / 256; ++tx) {
                    for (int j = 0; j < 256; ++j)
                        for (int i = 0; i < 256; ++i) tile[256 * j + i] = g.at(256 * tx + i, 256 * ty + j);
                    sc.atlas->upload(next, tile.data());
                    sc.layer[{l, tx, ty}] = next++;
                }
        }
        sc.out = next;

        // The same DEM as a GeoTIFF for gdaldem, top row first, one map unit per pixel.
        sc.dir = std::filesystem::temp_directory_path() / ("quorlith derivatives bench " + std::to_string(::getpid()));
        std::filesystem::create_directories(sc.dir);
        sc.dem_tif = (sc.dir / "dem.tif").string();
        GDALAllRegister();
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), sc.dem_tif.c_str(), kSize, kSize, 1, GDT_Float32, nullptr);
        double transform[6] = {0, 1, 0, double(kSize), 0, -1};
        GDALSetGeoTransform(ds, transform);
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        const Grid& dem = sc.levels[0];
        for (int row = 0; row < kSize; ++row) {
            const float* src = dem.values.data() + std::size_t(kSize - 1 - row) * kSize;
            if (GDALRasterIO(band, GF_Write, 0, row, kSize, 1, const_cast<float*>(src), kSize, 1, GDT_Float32, 0, 0) !=
                CE_None)
                std::exit(1);
        }
        GDALClose(ds);
        return sc;
    }();
    return s;
}

std::map<std::string, double> g_tiles_per_second;

void record(benchmark::State& state, const std::string& name, double seconds, int tiles) {
    state.counters["tiles_per_second"] = benchmark::Counter(tiles, benchmark::Counter::kIsRate);
    if (seconds > 0) g_tiles_per_second[name] = tiles / seconds;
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

void BM_GpuHillshade(benchmark::State& state) {
    scene(); // makes the context current first
    ComputeRunner runner(hillshade_shader_source, sizeof(HillshadeArgs));
    const auto light = hillshade_light_dir(315.0f, 45.0f);
    run_gpu(state, "gpu hillshade", [&](Scene& s, int x, int y) {
        runner.dispatch(*s.atlas, make_hillshade_args(light, 0, s.out, s.block(0, x, y)));
    });
}

void BM_GpuSlopeAspect(benchmark::State& state) {
    scene(); // makes the context current first
    ComputeRunner runner(slope_angle_shader_source, sizeof(SlopeAngleArgs));
    run_gpu(state, "gpu slope+aspect", [&](Scene& s, int x, int y) {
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

void run_gdaldem(benchmark::State& state, const std::string& name, const std::vector<std::string>& mode) {
    Scene& s = scene();
    const std::string out = (s.dir / "out.tif").string();
    double seconds = 0;
    int tiles = 0;
    for (auto _ : state) {
        std::vector<std::string> argv{"gdaldem", mode[0], "-q", s.dem_tif, out};
        argv.insert(argv.end(), mode.begin() + 1, mode.end());
        const auto t0 = std::chrono::steady_clock::now();
        if (quorlith::testing::run_child(argv) != 0) {
            state.SkipWithError("gdaldem failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        tiles += kTiles * kTiles;
    }
    record(state, name, seconds, tiles);
}

void BM_GdaldemHillshade(benchmark::State& state) {
    run_gdaldem(state, "gdaldem hillshade", {"hillshade", "-az", "315", "-alt", "45", "-z", "1", "-s", "1"});
}

void BM_GdaldemSlope(benchmark::State& state) { run_gdaldem(state, "gdaldem slope", {"slope", "-s", "1"}); }

BENCHMARK(BM_GpuHillshade)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuSlopeAspect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuFastTpi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdaldemHillshade)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdaldemSlope)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char* a, const char* b) {
        if (g_tiles_per_second.count(a) && g_tiles_per_second.count(b))
            std::printf("%s / %s: %.2f\n", a, b, g_tiles_per_second[a] / g_tiles_per_second[b]);
    };
    for (const auto& [name, rate] : g_tiles_per_second) std::printf("%-20s %10.1f tiles/s\n", name.c_str(), rate);
    ratio("gpu hillshade", "gdaldem hillshade");
    ratio("gpu slope+aspect", "gdaldem slope");
    std::error_code ec;
    if (g_scene_built) std::filesystem::remove_all(scene().dir, ec);
    return 0;
}

// Window reads of a large Float32 DEM in every layout, through quandrel and through GDAL, in one run.
// The DEMs are made with GDAL on first use and cached in $QUANDREL_BENCH_DIR (default /tmp/quandrel_bench).
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quandrel/decoder.h"

namespace {

constexpr int kSize = 8192;
constexpr int kWindow = 512; // the tile loader's largest window: 510 plus a border pixel each side

struct Layout {
    std::string name;
    std::vector<std::string> options;
};

const std::vector<Layout>& layouts() {
    static const std::vector<Layout> l = [] {
        std::vector<Layout> v;
        const std::vector<std::pair<std::string, std::vector<std::string>>> codecs = {
            {"none", {"COMPRESS=NONE"}},
            {"lzw", {"COMPRESS=LZW"}},
            {"lzw_pred3", {"COMPRESS=LZW", "PREDICTOR=3"}},
            {"deflate", {"COMPRESS=DEFLATE"}},
            {"deflate_pred3", {"COMPRESS=DEFLATE", "PREDICTOR=3"}},
        };
        const std::vector<std::pair<std::string, std::vector<std::string>>> chunks = {
            {"strips", {}},
            {"tiles256", {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"}},
            {"tiles512", {"TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512"}},
        };
        for (const auto& [cn, co] : codecs)
            for (const auto& [ln, lo] : chunks) {
                Layout x{cn + "/" + ln, co};
                x.options.insert(x.options.end(), lo.begin(), lo.end());
                v.push_back(std::move(x));
            }
        return v;
    }();
    return l;
}

std::filesystem::path bench_dir() {
    const char* d = std::getenv("QUANDREL_BENCH_DIR");
    return d ? d : "/tmp/quandrel_bench";
}

std::filesystem::path file_for(const Layout& l) {
    std::string n = l.name;
    for (char& c : n)
        if (c == '/') c = '_';
    return bench_dir() / ("dem_" + n + ".tif");
}

// A terrain-like surface: a few octaves of waves plus fine noise, so the codecs see realistic data.
GDALDatasetH make_source() {
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", kSize, kSize, 1, GDT_Float32, nullptr);
    std::vector<float> row(kSize);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double fx = x / 900.0, fy = y / 700.0;
            const double z = 1200.0 + 400.0 * std::sin(fx) * std::cos(fy) + 60.0 * std::sin(5.3 * fx + 1.7 * fy) +
                             8.0 * std::cos(31.0 * fx - 17.0 * fy) + noise(rng);
            // Survey DEMs are usually stored to the centimetre.
            row[x] = static_cast<float>(std::round(z * 100.0) / 100.0);
        }
        if (GDALRasterIO(GDALGetRasterBand(mem, 1), GF_Write, 0, y, kSize, 1, row.data(), kSize, 1, GDT_Float32, 0, 0) !=
            CE_None)
            std::abort();
    }
    return mem;
}

void ensure_files() {
    std::filesystem::create_directories(bench_dir());
    GDALDatasetH src = nullptr;
    for (const Layout& l : layouts()) {
        const auto path = file_for(l);
        if (std::filesystem::exists(path)) continue;
        if (!src) {
            std::fprintf(stderr, "making the benchmark DEMs in %s (once)...\n", bench_dir().c_str());
            src = make_source();
        }
        std::vector<std::string> args = {"-of", "GTiff"};
        for (const auto& o : l.options) args.insert(args.end(), {"-co", o});
        args.insert(args.end(), {"-co", "NUM_THREADS=ALL_CPUS"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        GDALTranslateOptions* opts = GDALTranslateOptionsNew(argv.data(), nullptr);
        const auto tmp = path.string() + ".part";
        GDALDatasetH out = GDALTranslate(tmp.c_str(), src, opts, nullptr);
        GDALTranslateOptionsFree(opts);
        if (!out) std::abort();
        GDALClose(out);
        std::filesystem::rename(tmp, path);
    }
    if (src) GDALClose(src);
}

// The windows of one run: unaligned 512 x 512 windows spread over the whole image.
std::vector<std::pair<int, int>> window_positions() {
    std::vector<std::pair<int, int>> p;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(0, kSize - kWindow);
    for (int i = 0; i < 256; ++i) p.emplace_back(d(rng), d(rng));
    return p;
}

// Reads a file once so that both readers find it in the page cache.
void warm_page_cache(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::vector<char> buf(1 << 20);
    while (std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
    }
    std::fclose(f);
}

void bm_quandrel(benchmark::State& state, const Layout* l) {
    warm_page_cache(file_for(*l));
    auto dec = quandrel::Decoder::open(file_for(*l));
    if (!dec) {
        state.SkipWithError(dec.error().display().c_str());
        return;
    }
    std::vector<float> buf(262144);
    const auto pos = window_positions();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto [x, y] = pos[i++ % pos.size()];
        auto r = dec->read_raster_window_f32(0, x, y, kWindow, kWindow, buf);
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * kWindow * kWindow);
}

void bm_gdal(benchmark::State& state, const Layout* l) {
    GDALDatasetH ds = GDALOpen(file_for(*l).c_str(), GA_ReadOnly);
    if (!ds) {
        state.SkipWithError("GDAL cannot open the file");
        return;
    }
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    std::vector<float> buf(262144);
    const auto pos = window_positions();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto [x, y] = pos[i++ % pos.size()];
        // Empty the block cache, untimed: GDAL decodes every block of every window, as we do.
        state.PauseTiming();
        GDALFlushRasterCache(band);
        state.ResumeTiming();
        if (GDALRasterIO(band, GF_Read, x, y, kWindow, kWindow, buf.data(), kWindow, kWindow, GDT_Float32, 0, 0) !=
            CE_None) {
            state.SkipWithError("RasterIO failed");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * kWindow * kWindow);
    GDALClose(ds);
}

// Console output as usual, plus GDAL's time beside ours at the end.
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
        std::printf("\nmedian of 3 runs per layout\n%-24s %12s %12s %8s\n", "layout (512x512 window)", "quandrel", "GDAL",
                    "GDAL/ours");
        for (const Layout& l : layouts()) {
            const auto q = times_.find("quandrel/" + l.name), g = times_.find("gdal/" + l.name);
            if (q == times_.end() || g == times_.end()) continue;
            std::printf("%-24s %9.2f ms %9.2f ms %7.2fx\n", l.name.c_str(), q->second, g->second,
                        g->second / q->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    GDALAllRegister();
    benchmark::Initialize(&argc, argv);
    ensure_files();
    for (const Layout& l : layouts()) {
        for (auto* b : {benchmark::RegisterBenchmark(("quandrel/" + l.name).c_str(), bm_quandrel, &l),
                        benchmark::RegisterBenchmark(("gdal/" + l.name).c_str(), bm_gdal, &l)})
            b->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->DisplayAggregatesOnly(true);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

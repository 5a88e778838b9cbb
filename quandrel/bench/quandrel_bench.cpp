// Reads of a large Float32 DEM in every layout, through quandrel and through GDAL, in one run:
// whole images in 512 x 512 windows (ours with and without a chunk cache, GDAL with its default
// block cache), on one thread and on eight, and single windows at random places with GDAL's
// cache emptied before each. For the Deflate layouts, a floor: every chunk inflated and nothing
// else. Repetitions of all cases are interleaved at random.
// The striped sweep (gdal_translate's default layout: Deflate, one row per strip) alone:
//   quandrel_bench --benchmark_filter='(whole|window)/deflate/strips/'
// The DEMs are made with GDAL on first use and cached in $QUANDREL_BENCH_DIR (default /tmp/quandrel_bench).
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <libdeflate.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quandrel/chunk_cache.h"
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
    warm_page_cache(file_for(*l));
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

// ---- whole-image reads: every 512 x 512 window of the image, rows of windows shared out to the threads ----

constexpr int kWindowsAcross = kSize / kWindow;
// Ours: a budget well under GDAL's default block cache (5 % of the memory) and still enough
// for a row of windows over the largest strip layout.
constexpr std::uint64_t kCacheBudget = std::uint64_t{256} << 20;

// Runs read_row(thread, window_row) for every row of windows on `threads` threads.
template <class ReadRow>
bool whole_image(unsigned threads, ReadRow read_row) {
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    auto work = [&](unsigned t) {
        for (int row; (row = next.fetch_add(1)) < kWindowsAcross;)
            if (!read_row(t, row)) ok = false;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& th : pool) th.join();
    return ok;
}

void bm_whole_quandrel(benchmark::State& state, const Layout* l, unsigned threads, bool cached) {
    warm_page_cache(file_for(*l));
    std::vector<quandrel::Decoder> decs;
    for (unsigned t = 0; t < threads; ++t) {
        auto dec = quandrel::Decoder::open(file_for(*l));
        if (!dec) {
            state.SkipWithError(dec.error().display().c_str());
            return;
        }
        decs.push_back(std::move(*dec));
    }
    std::vector<std::vector<float>> bufs(threads, std::vector<float>(262144));
    std::uint64_t peak = 0;
    for (auto _ : state) {
        // A fresh cache per whole read, as GDAL starts each one with a freshly opened dataset.
        static const std::uint64_t budget =
            std::getenv("QUANDREL_BENCH_CACHE_MB") ? std::strtoull(std::getenv("QUANDREL_BENCH_CACHE_MB"), nullptr, 10) << 20
                                                   : kCacheBudget;
        auto cache = cached ? std::make_shared<quandrel::ChunkCache>(budget) : nullptr;
        for (auto& d : decs) d.set_chunk_cache(cache);
        const bool ok = whole_image(threads, [&](unsigned t, int row) {
            for (int col = 0; col < kWindowsAcross; ++col)
                if (!decs[t].read_raster_window_f32(0, col * kWindow, row * kWindow, kWindow, kWindow, bufs[t]))
                    return false;
            benchmark::DoNotOptimize(bufs[t].data());
            return true;
        });
        if (!ok) {
            state.SkipWithError("window read failed");
            return;
        }
        if (cache) peak = std::max(peak, cache->stats().peak_bytes);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kSize} * kSize);
    // The most the cache held at once, to hold against its budget.
    if (cached) state.counters["cache peak MiB"] = static_cast<double>(peak) / (1 << 20);
}

// The least any reader of a Deflate file does for a whole image: fetch every chunk and inflate it
// with libdeflate (which libtiff, under GDAL, uses too), nothing else. Its time against GDAL's is
// the most a reader on one thread can gain with that inflater.
void bm_whole_inflate_only(benchmark::State& state, const Layout* l) {
    warm_page_cache(file_for(*l));
    auto dec = quandrel::Decoder::open(file_for(*l));
    if (!dec) {
        state.SkipWithError(dec.error().display().c_str());
        return;
    }
    const quandrel::ChunkLayout& layout = dec->ifds()[0].layout;
    std::vector<std::uint8_t> stored, plain(layout.chunk_length * layout.chunk_row_bytes);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        for (std::size_t n = 0; n < layout.chunk_count(); ++n) {
            const auto offset = quandrel::value_as_u64(layout.offsets, n);
            const auto count = quandrel::value_as_u64(layout.byte_counts, n);
            if (!offset || !count) {
                state.SkipWithError("chunk without offset or byte count");
                break;
            }
            stored.resize(*count);
            std::size_t produced = 0;
            if (!dec->file().read_exact_at(*offset, stored) ||
                libdeflate_zlib_decompress(inflater, stored.data(), stored.size(), plain.data(), plain.size(),
                                           &produced) != LIBDEFLATE_SUCCESS) {
                state.SkipWithError("chunk not inflated");
                break;
            }
            benchmark::DoNotOptimize(plain.data());
        }
    }
    libdeflate_free_decompressor(inflater);
    state.SetItemsProcessed(state.iterations() * std::int64_t{kSize} * kSize);
}

// GDAL with its default block cache: each whole read opens the file afresh (one dataset per
// thread, as GDAL datasets are not to be shared), so a block is decoded once per read.
void bm_whole_gdal(benchmark::State& state, const Layout* l, unsigned threads) {
    warm_page_cache(file_for(*l));
    std::vector<std::vector<float>> bufs(threads, std::vector<float>(262144));
    for (auto _ : state) {
        std::vector<GDALDatasetH> ds(threads);
        for (auto& d : ds) d = GDALOpen(file_for(*l).c_str(), GA_ReadOnly);
        const bool ok = whole_image(threads, [&](unsigned t, int row) {
            if (!ds[t]) return false;
            GDALRasterBandH band = GDALGetRasterBand(ds[t], 1);
            for (int col = 0; col < kWindowsAcross; ++col)
                if (GDALRasterIO(band, GF_Read, col * kWindow, row * kWindow, kWindow, kWindow, bufs[t].data(), kWindow,
                                 kWindow, GDT_Float32, 0, 0) != CE_None)
                    return false;
            benchmark::DoNotOptimize(bufs[t].data());
            return true;
        });
        for (auto& d : ds)
            if (d) GDALClose(d);
        if (!ok) {
            state.SkipWithError("RasterIO failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kSize} * kSize);
}

// Console output as usual, then one table of medians: ours beside GDAL for every case.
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
        std::printf("\nmedians; ratio = GDAL time / our time (above 1: we are faster)\n");
        std::printf("%-40s %-24s %11s %11s %7s\n", "case", "layout", "ours ms", "GDAL ms", "ratio");
        auto row = [&](const std::string& label, const std::string& layout, const std::string& ours,
                       const std::string& peer) {
            const auto q = times_.find(ours), g = times_.find(peer);
            if (q == times_.end() || g == times_.end()) return;
            std::printf("%-40s %-24s %11.2f %11.2f %6.2fx\n", label.c_str(), layout.c_str(), q->second, g->second,
                        g->second / q->second);
        };
        for (const std::string t : {"1", "8"})
            for (const Layout& l : layouts()) {
                row("whole image, cache, threads " + t, l.name, "whole/" + l.name + "/threads:" + t + "/quandrel_cache",
                    "whole/" + l.name + "/threads:" + t + "/gdal");
                row("whole image, no cache, threads " + t, l.name,
                    "whole/" + l.name + "/threads:" + t + "/quandrel", "whole/" + l.name + "/threads:" + t + "/gdal");
                row("whole image, inflating alone, threads " + t, l.name,
                    "whole/" + l.name + "/threads:" + t + "/inflate_only",
                    "whole/" + l.name + "/threads:" + t + "/gdal");
            }
        for (const Layout& l : layouts())
            row("one window, GDAL cache emptied", l.name, "window/" + l.name + "/quandrel",
                "window/" + l.name + "/gdal_flushed");
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    GDALAllRegister();
    // Ours and GDAL's runs alternate in random order, so a busy machine slows both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    ensure_files();
    const unsigned all = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned threads : {1u, all}) {
        for (const Layout& l : layouts()) {
            const std::string base = "whole/" + l.name + "/threads:" + std::to_string(threads);
            std::vector<benchmark::internal::Benchmark*> bs = {
                benchmark::RegisterBenchmark((base + "/quandrel_cache").c_str(), bm_whole_quandrel, &l, threads, true),
                benchmark::RegisterBenchmark((base + "/gdal").c_str(), bm_whole_gdal, &l, threads)};
            // Without a cache a strip is decoded again for each of the 16 windows across: slow, so tiles only.
            if (l.name.find("strips") == std::string::npos || l.name.find("none") == 0)
                bs.push_back(
                    benchmark::RegisterBenchmark((base + "/quandrel").c_str(), bm_whole_quandrel, &l, threads, false));
            if (threads == 1 && l.name.find("deflate") == 0)
                bs.push_back(benchmark::RegisterBenchmark((base + "/inflate_only").c_str(), bm_whole_inflate_only, &l));
            for (auto* b : bs)
                b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3)->Repetitions(5)->DisplayAggregatesOnly(true);
        }
    }
    for (const Layout& l : layouts()) {
        for (auto* b : {benchmark::RegisterBenchmark(("window/" + l.name + "/quandrel").c_str(), bm_quandrel, &l),
                        benchmark::RegisterBenchmark(("window/" + l.name + "/gdal_flushed").c_str(), bm_gdal, &l)})
            b->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(5)->DisplayAggregatesOnly(true);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

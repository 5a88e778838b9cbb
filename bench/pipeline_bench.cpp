// Tile pipeline throughput: GL transfers and compute passes on llvmpipe, and the
// queue's own scheduling cost over an in-memory atlas.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

#include "gl/gl.h"
#include "gui/map/infrastructure/compositor.h"
#include "support/fake_pipeline.h"
#include "support/headless_gl.h"

namespace quorlith {
namespace {

using testing::ScriptedSource;

// Creates the headless context once. On failure it returns null, so each GL benchmark skips
// instead of ending the process.
const gl::GlContext* gl_context() {
    static const gl::GlContext* ctx = [] () -> const gl::GlContext* {
        std::string why;
        if (!testing::make_headless_gl_current(&why)) {
            std::fprintf(stderr, "no headless GL: %s\n", why.c_str());
            return nullptr;
        }
        gl::set_gl_context(std::make_shared<const gl::GlContext>());
        return &gl::require_gl_context();
    }();
    return ctx;
}

// kTileSamples words from a seeded generator. The same seed always gives the same words.
std::vector<std::uint32_t> some_words(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> w(kTileSamples);
    for (auto& x : w) x = rng();
    return w;
}

void BM_GlTileUpload(benchmark::State& state) {
    const auto* gl = gl_context();
    if (!gl) return state.SkipWithError("no GL");
    auto shared = TileCache::create(*gl, {steady_clock(), 64});
    auto cache = shared->lock();
    const auto words = some_words(1);
    std::uint32_t layer = 1;
    for (auto _ : state) {
        cache->upload_data(words, AtlasSlot{layer});
        // Cycles through layers 1..63 and never uses 0. For example, 63 % 63 + 1 = 1 and 1 % 63 +
        // 1 = 2.
        layer = layer % 63 + 1;
    }
    std::vector<std::uint32_t> sink(kTileSamples);
    cache->download_data(AtlasSlot{1}, sink); // waits for the queued dispatches
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 262'144);
}
BENCHMARK(BM_GlTileUpload)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GlTileDownload(benchmark::State& state) {
    const auto* gl = gl_context();
    if (!gl) return state.SkipWithError("no GL");
    auto shared = TileCache::create(*gl, {steady_clock(), 64});
    auto cache = shared->lock();
    // All 63 layers get distinct data before timing starts.
    for (std::uint32_t l = 1; l < 64; ++l) cache->upload_data(some_words(l), AtlasSlot{l});
    std::vector<std::uint32_t> out(kTileSamples);
    std::uint32_t layer = 1;
    for (auto _ : state) {
        cache->download_data(AtlasSlot{layer}, out);
        benchmark::DoNotOptimize(out.data());
        layer = layer % 63 + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 262'144);
}
BENCHMARK(BM_GlTileDownload)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One do_compute_step pass that takes state.range(0) finished CPU results into the
// atlas, or builds state.range(0) mipmaps from resident children, on llvmpipe.
void BM_GlComputePass(benchmark::State& state) {
    const auto* gl = gl_context();
    if (!gl) return state.SkipWithError("no GL");
    const int requests = static_cast<int>(state.range(0));
    const bool mipmaps = state.range(1) != 0;
    Graph graph;
    auto node = std::make_shared<ScriptedSource>();
    node->range = LevelRange{0, 8};
    // Each request gets one CPU step, which returns a tile filled with the request's x.
    node->on_compute = [](const TileRequest& r, ComputeSteps& steps) {
        steps.emplace_back(CpuStep{[v = static_cast<float>(r.x)](const CancelFlag&) -> CpuResult {
            return TileData::filled(v);
        }});
    };
    graph.add_source(node);
    CompositorOptions options;
    options.tile_cache.layer_cap = 2048;
    options.render_queue.frame_budget = std::chrono::seconds(100); // the whole pass, not one frame
    auto compositor = Compositor::create(std::move(graph), *gl, 0, options);
    const SlotId slot = *node->output_slot(0);
    // The keys below must carry this hash. SourceId{0} names the node, the only source added.
    const std::uint64_t h = compositor->get_recursive_source_hash(SourceId{0});
    std::int32_t round = 0;
    for (auto _ : state) {
        // Set-up is untimed. In CPU mode, a first step hands the jobs to the pool and waiting for
        // idle lets every result finish. The timed step then only takes the results into the
        // atlas.
        state.PauseTiming();
        {
            auto g = compositor->graph()->lock();
            auto queue = compositor->render_queue()->lock();
            // round becomes y, so each iteration's keys differ from those already resident.
            ++round;
            for (int i = 0; i < requests; ++i) {
                // Mipmap keys sit at level 1 and are built from children at level 0. Compute keys
                // sit at level 0.
                const TileKey key{h, slot, mipmaps ? 1 : 0, i, round};
                if (mipmaps) {
                    auto cache = compositor->tile_cache()->lock();
                    const TileData child = TileData::filled(static_cast<float>(i));
                    // Every child is made resident first, so the mipmap has all its inputs.
                    for (const TileCoord& c : key.coord().children()) cache->insert_data(key.with_coord(c), &child);
                    queue->enqueue_mipmap(key);
                } else {
                    queue->enqueue_compute(*g, key);
                }
            }
            if (!mipmaps) {
                queue->do_compute_step(*g); // hands the jobs to the pool
                queue->pool().wait_idle();
            }
        }
        // Finishing the GL work from the inserts before resuming keeps it out of the measured
        // time.
        glFinish();
        state.ResumeTiming();
        auto g = compositor->graph()->lock();
        auto queue = compositor->render_queue()->lock();
        queue->do_compute_step(*g);
        glFinish();
        // One pass must serve every request. The frame budget set above allows the whole pass.
        if (queue->request_count() != 0) state.SkipWithError("pass left requests behind");
    }
    state.SetItemsProcessed(state.iterations() * requests);
}
BENCHMARK(BM_GlComputePass)->Args({300, 0})->Args({300, 1})->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The cache and the queue share the manual clock, which is initialised before the constructor body
// reads it. The compositor gets an empty graph on a fake atlas backend. The benchmarks pass the
// member graph to the queue themselves.
struct FakePipeline {
    FakePipeline() {
        auto n = std::make_shared<ScriptedSource>();
        // A GPU step whose input never arrives: the request stays and is polled every pass.
        n->on_compute = [](const TileRequest& r, ComputeSteps& steps) {
            GpuStep step;
            step.function = [](const CancelFlag&, std::uint32_t, std::span<const ResolvedTile>,
                               std::span<const ResolvedTile>) {};
            // The input names SourceId{999}, which is never added to the graph, so it never
            // resolves.
            step.inputs.push_back(TileRequest{SlotId{SourceId{999}, "Float", TileDataKind::Float}, r.level, r.x, r.y});
            steps.emplace_back(std::move(step));
        };
        graph.add_source(n);
        node = n;
        CompositorOptions options;
        options.tile_cache.clock = clock;
        options.render_queue.clock = clock;
        options.render_queue.pool_threads = 1;
        compositor = Compositor::create_with_backend(Graph{}, std::make_unique<testing::FakeAtlasBackend>(4096), 0, options);
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Graph graph;
    std::shared_ptr<ScriptedSource> node;
    std::shared_ptr<Compositor> compositor;
};

// The map maker's request pass: every visible tile is asked for again each frame.
void BM_FakeRequestRefresh(benchmark::State& state) {
    FakePipeline p;
    const SlotId slot = *p.node->output_slot(0);
    // Both locks are held for the whole benchmark.
    auto queue = p.compositor->render_queue()->lock();
    auto cache = p.compositor->tile_cache()->lock();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // For 300 requests: x runs 0..31 and y runs 0..9, and every tile is asked for again on
        // each iteration.
        for (int i = 0; i < n; ++i)
            benchmark::DoNotOptimize(queue->request_tile_with_cache(TileRequest{slot, 0, i % 32, i / 32}, p.graph, *cache, 16));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FakeRequestRefresh)->Arg(300);

// A compute pass over waiting requests: the scheduling cost per request.
void BM_FakeComputePassWaiting(benchmark::State& state) {
    FakePipeline p;
    const SlotId slot = *p.node->output_slot(0);
    auto queue = p.compositor->render_queue()->lock();
    const int n = static_cast<int>(state.range(0));
    const std::uint64_t h = p.graph.get_recursive_source_hash(SourceId{0});
    // 300 distinct keys, all waiting on the missing input.
    for (int i = 0; i < n; ++i) queue->enqueue_compute(p.graph, TileKey{h, slot, 0, i % 32, i / 32});
    for (auto _ : state) queue->do_compute_step(p.graph);
    // The input never arrives, so every request must still be queued after the timed steps.
    if (queue->request_count() != static_cast<std::size_t>(n)) state.SkipWithError("requests vanished");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FakeComputePassWaiting)->Arg(300);

void BM_IdleFrame(benchmark::State& state) {
    FakePipeline p;
    auto queue = p.compositor->render_queue()->lock();
    // A step with an empty queue, which measures the fixed cost of a frame.
    for (auto _ : state) queue->do_compute_step(p.graph);
}
BENCHMARK(BM_IdleFrame);

} // namespace
} // namespace quorlith

BENCHMARK_MAIN();

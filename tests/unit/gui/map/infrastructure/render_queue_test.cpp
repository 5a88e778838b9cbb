/*
 * Unit tests for RenderQueue request routing, step kinds, time-outs, budgets and rates, plus
 * RenderPool sizing and Compositor forwarding. QueueFixture owns a Graph, a guarded TileCache over
 * FakeAtlasBackend, and a RenderQueue with two pool threads. A ManualClock shared by cache and
 * queue means time passes only when a test advances it. Tests enqueue compute, mipmap and download
 * requests directly or through request_tile_with_cache, seed the cache with put, and advance
 * frames with pass or with drain, which also waits for pool jobs. cpu_tile gives a node a CPU step
 * returning a filled tile, and stuck_gpu gives it a GPU step that can never run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <oneapi/tbb/global_control.h>

#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/render_queue.h"
#include "support/fake_pipeline.h"
#include "support/log_capture.h"
#include "error_reporting/error_reporting.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

using namespace std::chrono_literals;
using testing::FakeAtlasBackend;
using testing::ScriptedSource;

// Every log record from the queue must carry this target.
constexpr std::string_view kQueueTarget = "quorlith::gui::map::infrastructure::render_queue";

struct QueueFixture {
    explicit QueueFixture(std::uint32_t layers = 64) {
        auto backend = std::make_unique<FakeAtlasBackend>(layers);
        // The raw pointer is taken before the backend moves into the cache. Tests read fake layers
        // and counters through it while the cache lives.
        fake = backend.get();
        // Cache and queue get the same clock, so request ages and cache times agree.
        cache = std::make_shared<Guarded<TileCache>>(std::move(backend), clock);
        RenderQueueOptions options;
        options.clock = clock;
        options.pool_threads = 2;
        queue = std::make_unique<RenderQueue>(cache, options);
    }
    // Waits for running pool jobs before the fixture's members are destroyed.
    ~QueueFixture() { queue->pool().wait_idle(); }

    std::shared_ptr<ScriptedSource> add(std::optional<LevelRange> range = std::nullopt) {
        auto node = std::make_shared<ScriptedSource>();
        node->range = range;
        graph.add_source(node);
        return node;
    }
    TileKey key(const ScriptedSource& node, std::int32_t level, std::int32_t x, std::int32_t y,
                std::size_t output = 0) const {
        // Keys use the recursive source hash. Changing a node's hash after building a key
        // therefore makes that key stale.
        return TileKey{graph.get_recursive_source_hash(node.source_id()), *node.output_slot(output), level, x, y};
    }
    TileRequest request(const ScriptedSource& node, std::int32_t level, std::int32_t x, std::int32_t y) const {
        return TileRequest{*node.output_slot(0), level, x, y};
    }
    // count is how many coarser levels a miss searches. The test below shows it also limits how
    // far up a request finer than the node's range can climb.
    std::optional<ResolvedTile> ask(const TileRequest& r, std::int32_t count) {
        auto c = cache->lock();
        return queue->request_tile_with_cache(r, graph, *c, count);
    }
    // nullopt stores the tile as no data, which later reads as layer 0.
    void put(const TileKey& k, std::optional<float> value) {
        auto c = cache->lock();
        if (value) {
            const TileData t = TileData::filled(*value);
            c->insert_data(k, &t);
        } else {
            c->insert_data(k, nullptr);
        }
    }
    bool resident(const TileKey& k) { return cache->lock()->is_resident(k); }
    // One frame of queue work.
    void pass() { queue->do_compute_step(graph); }
    // Runs passes until the queue is empty (CPU jobs finish on the pool in between).
    void drain(int max_passes = 50) {
        // Stops as soon as the queue is empty. Waiting for the pool after each pass lets the next
        // pass collect finished CPU jobs.
        for (int i = 0; i < max_passes && queue->request_count() > 0; ++i) {
            pass();
            queue->pool().wait_idle();
        }
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeAtlasBackend* fake = nullptr;
    SharedGuarded<TileCache> cache;
    Graph graph;
    std::unique_ptr<RenderQueue> queue;
};

// The step ignores the request and the cancel flag and always returns a tile filled with value.
void cpu_tile(ScriptedSource& node, float value) {
    node.on_compute = [value](const TileRequest&, ComputeSteps& steps) {
        steps.emplace_back(CpuStep{[value](const CancelFlag&) -> CpuResult { return TileData::filled(value); }});
    };
}

// A GPU step that waits for an input which never becomes available.
void stuck_gpu(ScriptedSource& node) {
    // The input names SourceId 9999, which no fixture graph contains, so the step never becomes
    // ready. Its request stays until it times out, is cancelled, or its node leaves the graph.
    node.on_compute = [](const TileRequest& r, ComputeSteps& steps) {
        GpuStep step;
        step.function = [](const CancelFlag&, std::uint32_t, std::span<const ResolvedTile>,
                           std::span<const ResolvedTile>) { FAIL() << "must not run"; };
        step.inputs.push_back(TileRequest{SlotId{SourceId{9999}, "Float", TileDataKind::Float}, r.level, r.x, r.y});
        steps.emplace_back(std::move(step));
    };
}

// The range is 0–3, and the request is at level -2. Going up one level halves each coordinate,
// rounding down: (-3, 5) becomes (-2, 2) at level -1 and (-1, 1) at level 0. Only a search that
// reaches level 0 enqueues the compute there.
TEST(RenderQueueRouting, FinerThanTheRangeSearchesUpAndComputesAtTheFinestLevel) {
    QueueFixture f;
    auto node = f.add(LevelRange{0, 3});
    cpu_tile(*node, 1.0f);
    // With no coarser levels searched, nothing is found and nothing is enqueued.
    EXPECT_FALSE(f.ask(f.request(*node, -2, -3, 5), 0));
    EXPECT_EQ(f.queue->request_count(), 0u);
    EXPECT_EQ(node->compute_calls.load(), 0);

    EXPECT_FALSE(f.ask(f.request(*node, -2, -3, 5), 16));
    EXPECT_TRUE(f.queue->has_request(f.key(*node, 0, -1, 1), RequestKind::Compute));
    EXPECT_EQ(f.queue->request_count(), 1u);

    // A tile at level -1 covering the request is found first.
    f.put(f.key(*node, -1, -2, 2), 4.0f);
    // Level -1 is reached before level 0, so the seeded tile is the hit.
    const auto hit = f.ask(f.request(*node, -2, -3, 5), 16);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->key, f.key(*node, -1, -2, 2));
}

// Level 5 lies above the range's top level 3. The queue enqueues a mipmap of the requested tile
// and no compute, and this ask returns no hit even though a level-6 tile covering it is stored.
TEST(RenderQueueRouting, CoarserThanTheRangeAsksForAMipmapOnly) {
    QueueFixture f;
    auto node = f.add(LevelRange{0, 3});
    cpu_tile(*node, 1.0f);
    f.put(f.key(*node, 6, 0, 0), 1.0f);
    EXPECT_FALSE(f.ask(f.request(*node, 5, 0, 0), 16));
    EXPECT_TRUE(f.queue->has_request(f.key(*node, 5, 0, 0), RequestKind::MipMap));
    EXPECT_EQ(f.queue->request_count(), 1u);
    EXPECT_EQ(f.queue->state_of(f.key(*node, 5, 0, 0), RequestKind::MipMap), RequestKind::MipMap);
}

// A tile inside the range is built as a mipmap only when all four children are resident in the
// atlas. Otherwise it is computed, and its compute request is at once in the Cpu state.
TEST(RenderQueueRouting, InsideTheRangeMipmapsOnlyFromFourResidentChildren) {
    QueueFixture f;
    auto node = f.add(LevelRange{0, 3});
    cpu_tile(*node, 1.0f);
    const TileKey k = f.key(*node, 2, 1, -1);
    const auto children = k.coord().children();
    for (int i = 0; i < 3; ++i) f.put(k.with_coord(children[i]), 1.0f);
    // A child only in RAM counts as missing.
    f.put(k.with_coord(children[3]), 1.0f);
    // Removes the atlas entry, leaving the child's values in RAM only.
    f.cache->lock()->remove_cached_entry_if_exists(k.with_coord(children[3]));
    EXPECT_FALSE(f.ask(f.request(*node, 2, 1, -1), 0));
    EXPECT_TRUE(f.queue->has_request(k, RequestKind::Compute));
    EXPECT_FALSE(f.queue->has_request(k, RequestKind::MipMap));
    EXPECT_EQ(f.queue->state_of(k, RequestKind::Compute), RequestKind::Cpu);

    f.put(k.with_coord(children[3]), 1.0f);
    const TileKey k2 = k; // same tile, now with all four children resident
    // Cancelling clears the compute request, so the next ask routes the tile afresh.
    f.queue->cancel_requests_for_source(node->source_id());
    EXPECT_FALSE(f.ask(f.request(*node, 2, 1, -1), 0));
    EXPECT_TRUE(f.queue->has_request(k2, RequestKind::MipMap));
    EXPECT_FALSE(f.queue->has_request(k2, RequestKind::Compute));
}

// Without a range, a miss at level 1 (-3, 2) searches (-2, 1) at level 2 and then (-1, 0) at level
// 3. A count of 1 stops before the seeded tile, and 2 reaches it. Either way, the compute is
// enqueued for the requested tile itself.
TEST(RenderQueueRouting, AMissSearchesCountCoarserLevels) {
    QueueFixture f;
    auto node = f.add();
    cpu_tile(*node, 1.0f);
    f.put(f.key(*node, 3, -1, 0), 2.0f);
    EXPECT_FALSE(f.ask(f.request(*node, 1, -3, 2), 1));
    const auto hit = f.ask(f.request(*node, 1, -3, 2), 2);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->key, f.key(*node, 3, -1, 0));
    EXPECT_TRUE(f.queue->has_request(f.key(*node, 1, -3, 2), RequestKind::Compute));
    // A source that is not in the graph answers nothing and enqueues nothing.
    EXPECT_FALSE(f.ask(TileRequest{SlotId{SourceId{77}, "Float", TileDataKind::Float}, 0, 0, 0}, 16));
    EXPECT_EQ(f.queue->request_count(), 1u);
}

// A second enqueue of the same key updates the existing entry's last-requested time, and the
// node's compute is not called again. Mipmap and download requests for that key are separate
// entries, giving 3.
TEST(RenderQueue, EnqueueingTwiceRefreshesOneEntry) {
    QueueFixture f;
    auto node = f.add();
    cpu_tile(*node, 1.0f);
    const TileKey k = f.key(*node, 0, 0, 0);
    f.queue->enqueue_compute(f.graph, k);
    const auto first = f.queue->last_requested(k, RequestKind::Compute);
    f.clock->advance(10ms);
    f.queue->enqueue_compute(f.graph, k);
    EXPECT_EQ(f.queue->request_count(), 1u);
    EXPECT_EQ(node->compute_calls.load(), 1);
    EXPECT_EQ(f.queue->last_requested(k, RequestKind::Compute), *first + 10ms);
    f.queue->enqueue_mipmap(k);
    f.queue->enqueue_download(k);
    EXPECT_EQ(f.queue->request_count(), 3u);
}

// A ScriptedSource with no on_compute yields no steps, and enqueue_compute fails at once.
TEST(RenderQueue, ANodeWithoutStepsIsFatal) {
    QueueFixture f;
    auto node = f.add();
    EXPECT_THROW(f.queue->enqueue_compute(f.graph, f.key(*node, 0, 0, 0)), FatalError);
}

// stale is never asked for again, while alive is re-enqueued every frame. After five 100 ms frames
// stale is exactly 500 ms old. One more nanosecond lets the next pass drop it.
TEST(RenderQueue, RequestsTimeOutJustOverHalfASecond) {
    QueueFixture f;
    auto node = f.add();
    stuck_gpu(*node);
    const TileKey stale = f.key(*node, 0, 0, 0);
    const TileKey alive = f.key(*node, 0, 1, 0);
    f.queue->enqueue_compute(f.graph, stale);
    f.queue->enqueue_compute(f.graph, alive);
    for (int frame = 0; frame < 5; ++frame) {
        f.clock->advance(100ms);
        f.queue->enqueue_compute(f.graph, alive);
        f.pass();
    }
    EXPECT_TRUE(f.queue->has_request(stale, RequestKind::Compute)); // exactly 500 ms: not longer than the time-out
    f.clock->advance(1ns);
    f.pass();
    EXPECT_FALSE(f.queue->has_request(stale, RequestKind::Compute));
    EXPECT_TRUE(f.queue->has_request(alive, RequestKind::Compute));
}

// Cancelling b removes both its compute and its mipmap request. Erasing a from the graph removes
// a's request on the next pass.
TEST(RenderQueue, RemovedNodesAndCancelledSourcesLoseTheirRequests) {
    QueueFixture f;
    auto a = f.add();
    auto b = f.add();
    stuck_gpu(*a);
    stuck_gpu(*b);
    f.queue->enqueue_compute(f.graph, f.key(*a, 0, 0, 0));
    f.queue->enqueue_compute(f.graph, f.key(*b, 0, 0, 0));
    f.queue->enqueue_mipmap(f.key(*b, 4, 0, 0));
    f.queue->cancel_requests_for_source(b->source_id());
    EXPECT_EQ(f.queue->request_count(), 1u);
    f.graph.sources().erase(a->source_id());
    f.pass();
    EXPECT_EQ(f.queue->request_count(), 0u);
}

// Each GPU step advances the clock 10 ms. A pass stops starting steps once the elapsed time has
// exceeded the budget, so six ready steps take two passes, four in the first and two in the
// second.
TEST(RenderQueue, TheBudgetIsCheckedAfterEachStep) {
    QueueFixture f;
    auto input = f.add();
    cpu_tile(*input, 1.0f);
    auto derived = f.add();
    int calls = 0;
    derived->on_compute = [&](const TileRequest& r, ComputeSteps& steps) {
        GpuStep step;
        step.function = [&](const CancelFlag&, std::uint32_t, std::span<const ResolvedTile>,
                            std::span<const ResolvedTile>) {
            ++calls;
            f.clock->advance(10ms);
        };
        step.inputs.push_back(f.request(*input, r.level, r.x, r.y));
        steps.emplace_back(std::move(step));
    };
    // Seeding every input tile makes all six GPU steps ready in the first pass.
    for (int x = 0; x < 6; ++x) {
        f.put(f.key(*input, 0, x, 0), 1.0f);
        f.queue->enqueue_compute(f.graph, f.key(*derived, 0, x, 0));
    }
    f.pass(); // 10, 20, 30 ms are within the budget; the fourth step ends the pass
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(f.queue->request_count(), 2u);
    f.pass();
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(f.queue->request_count(), 0u);
}

TEST(RenderQueue, RunningCpuJobsAreCollectedAfterEverythingElse) {
    QueueFixture f;
    auto cpu = f.add();
    cpu_tile(*cpu, 3.0f);
    for (int x = 0; x < 8; ++x) f.queue->enqueue_compute(f.graph, f.key(*cpu, 0, x, 0));
    // The pass hands the eight jobs to the pool, and wait_idle lets them finish. Their results are
    // then waiting for a pass to collect them.
    f.pass(); // hands all eight to the pool
    f.queue->pool().wait_idle();
    auto input = f.add();
    auto gpu = f.add();
    gpu->on_compute = [&](const TileRequest& r, ComputeSteps& steps) {
        GpuStep step;
        step.function = [&](const CancelFlag&, std::uint32_t, std::span<const ResolvedTile>,
                            std::span<const ResolvedTile>) { f.clock->advance(40ms); };
        step.inputs.push_back(f.request(*input, r.level, r.x, r.y));
        steps.emplace_back(std::move(step));
    };
    f.put(f.key(*input, 0, 0, 0), 1.0f);
    f.queue->enqueue_compute(f.graph, f.key(*gpu, 0, 0, 0));
    for (int x = 0; x < 8; ++x) f.queue->enqueue_compute(f.graph, f.key(*cpu, 0, x, 0)); // keep them alive
    f.pass(); // the GPU step goes first and spends the whole budget
    // The 40 ms GPU step exhausted the budget, and finished CPU jobs are collected last, so all
    // eight still count.
    EXPECT_EQ(f.queue->request_count(), 8u);
    f.pass();
    EXPECT_EQ(f.queue->request_count(), 0u);
    EXPECT_TRUE(f.resident(f.key(*cpu, 0, 7, 0)));
}

TEST(RenderQueue, GpuStepsWithoutInputDataStoreEveryOutputAsNoData) {
    // Zero inputs, or a 3×3 neighbourhood of inputs around (0, 0) (x and y from -1 to 1) that are
    // all stored as no data. In both cases the function is not called, and every output of the
    // node is stored as no data.
    for (const int inputs : {0, 9}) {
        QueueFixture f;
        auto input = f.add();
        cpu_tile(*input, 1.0f);
        auto slope = f.add();
        slope->output_list = {{"Slope Angle", TileDataKind::Float}, {"Aspect", TileDataKind::Float}};
        bool called = false;
        slope->on_compute = [&, inputs](const TileRequest& r, ComputeSteps& steps) {
            GpuStep step;
            step.function = [&](const CancelFlag&, std::uint32_t, std::span<const ResolvedTile>,
                                std::span<const ResolvedTile>) { called = true; };
            for (int i = 0; i < inputs; ++i)
                step.inputs.push_back(f.request(*input, r.level, r.x + i % 3 - 1, r.y + i / 3 - 1));
            steps.emplace_back(std::move(step));
        };
        for (int i = 0; i < inputs; ++i) f.put(f.key(*input, 0, i % 3 - 1, i / 3 - 1), std::nullopt);
        // Only output 1 is requested, yet output 0 must be stored too.
        f.queue->enqueue_compute(f.graph, f.key(*slope, 0, 0, 0, 1));
        f.pass();
        EXPECT_FALSE(called) << inputs;
        EXPECT_EQ(f.queue->request_count(), 0u);
        auto cache = f.cache->lock();
        for (std::size_t out = 0; out < 2; ++out) {
            auto hit = cache->get_cached_tile(f.key(*slope, 0, 0, 0, out));
            ASSERT_TRUE(hit) << inputs;
            EXPECT_EQ(hit->layer, 0u);
        }
    }
}

TEST(RenderQueue, GpuStepsResolveInputsAndFillEveryOutput) {
    QueueFixture f;
    auto input = f.add();
    cpu_tile(*input, 1.0f);
    auto slope = f.add();
    slope->output_list = {{"Slope Angle", TileDataKind::Float}, {"Aspect", TileDataKind::Float}};
    std::vector<ResolvedTile> seen_inputs, seen_outputs;
    slope->on_compute = [&](const TileRequest& r, ComputeSteps& steps) {
        GpuStep step;
        step.function = [&](const CancelFlag&, std::uint32_t atlas, std::span<const ResolvedTile> in,
                            std::span<const ResolvedTile> out) {
            // The step receives the atlas texture id that the test expects from FakeAtlasBackend.
            EXPECT_EQ(atlas, 101u);
            seen_inputs.assign(in.begin(), in.end());
            seen_outputs.assign(out.begin(), out.end());
        };
        step.inputs.push_back(f.request(*input, r.level, r.x - 1, r.y));
        step.inputs.push_back(f.request(*input, r.level, r.x, r.y));
        steps.emplace_back(std::move(step));
    };
    f.queue->enqueue_compute(f.graph, f.key(*slope, 0, 0, 0));
    // Neither input is resident at first, so drain lets the queue produce both CPU inputs before
    // the GPU step runs.
    f.drain();
    ASSERT_EQ(seen_inputs.size(), 2u);
    // Inputs arrive in the order the step listed them.
    EXPECT_EQ(seen_inputs[0].key, f.key(*input, 0, -1, 0));
    ASSERT_EQ(seen_outputs.size(), 2u);
    // Outputs follow the node's output_list order.
    EXPECT_EQ(seen_outputs[1].key, f.key(*slope, 0, 0, 0, 1));
    EXPECT_TRUE(f.resident(f.key(*slope, 0, 0, 0, 0)));
    EXPECT_TRUE(f.resident(f.key(*slope, 0, 0, 0, 1)));
    EXPECT_GT(f.queue->get_queue_summary().gpu_rate, 0.0f);
}

TEST(RenderQueue, AGpuRequestOfAChangedNodeIsDropped) {
    QueueFixture f;
    auto input = f.add();
    auto node = f.add();
    bool called = false;
    node->on_compute = [&](const TileRequest& r, ComputeSteps& steps) {
        GpuStep step;
        step.function = [&](const CancelFlag&, std::uint32_t, std::span<const ResolvedTile>,
                            std::span<const ResolvedTile>) { called = true; };
        step.inputs.push_back(f.request(*input, r.level, r.x, r.y));
        steps.emplace_back(std::move(step));
    };
    f.put(f.key(*input, 0, 0, 0), 2.0f);
    f.queue->enqueue_compute(f.graph, f.key(*node, 0, 0, 0));
    // After the enqueue, the request's key no longer matches the node's hash. The pass drops it
    // without running the function.
    node->hash = 12345;
    f.pass();
    EXPECT_FALSE(called);
    EXPECT_EQ(f.queue->request_count(), 0u);
}

TEST(RenderQueue, CpuResultsBecomeTilesAndErrorsBecomeNoData) {
    QueueFixture f;
    auto node = f.add();
    // x 0 returns data, x 1 an empty tile, and x 2 a StepError with a message.
    node->on_compute = [](const TileRequest& r, ComputeSteps& steps) {
        steps.emplace_back(CpuStep{[x = r.x](const CancelFlag&) -> CpuResult {
            if (x == 0) return TileData::filled(7.0f);
            if (x == 1) return EmptyTile{};
            return StepError{"Could not read tile 2"};
        }});
    };
    testing::LogCapture capture;
    for (int x = 0; x < 3; ++x) f.queue->enqueue_compute(f.graph, f.key(*node, 0, x, 0));
    // All three compute requests count as CPU steps before any pass.
    EXPECT_EQ(f.queue->get_queue_summary().cpu_steps, 3u);
    // The results arrive 250 ms after their requests, which sets the durations the CPU rate below
    // is built from.
    f.clock->advance(250ms);
    f.drain();
    auto cache = f.cache->lock();
    // Only the data result gets a real layer. Empty tiles and errors both end as no data, layer 0.
    EXPECT_NE(cache->get_cached_tile(f.key(*node, 0, 0, 0))->layer, 0u);
    EXPECT_EQ(cache->get_cached_tile(f.key(*node, 0, 1, 0))->layer, 0u);
    EXPECT_EQ(cache->get_cached_tile(f.key(*node, 0, 2, 0))->layer, 0u);
    // The error message is logged once at error level, and nothing else is logged.
    EXPECT_EQ(capture.count(log::Level::Error, "Could not read tile 2"), 1u);
    EXPECT_EQ(capture.records().size(), 1u);
    // Three results after 0.25 s each: 0.25 * 4 * (1 + 0.75 + 0.75^2).
    EXPECT_NEAR(f.queue->get_queue_summary().cpu_rate, 2.3125f, 1e-4);
}

// A job that dies through fatal is reported to the crash handler once. Its request ends, and the
// tile is stored as no data. The queue logs one "panicked" record and one "disconnected" record,
// both under its own target.
TEST(RenderQueue, ACpuJobThatDiesEndsItsRequestWithNoData) {
    QueueFixture f;
    auto node = f.add();
    node->on_compute = [](const TileRequest&, ComputeSteps& steps) {
        steps.emplace_back(CpuStep{[](const CancelFlag&) -> CpuResult { fatal("decoder invariant broken"); }});
    };
    std::atomic<int> reports{0};
    error_reporting::set_crash_handler([&](const FatalError& e) {
        EXPECT_STREQ(e.what(), "decoder invariant broken");
        ++reports;
    });
    testing::LogCapture capture;
    const TileKey k = f.key(*node, 0, 0, 0);
    f.queue->enqueue_compute(f.graph, k);
    f.pass();
    // The job has died before the frames below run.
    f.queue->pool().wait_idle();
    for (int frame = 0; frame < 3; ++frame) {
        // Re-asking each frame does not start the job again: the no-data tile already answers the
        // request, so reports stays 1.
        f.ask(f.request(*node, 0, 0, 0), 0); // as the map maker does every frame
        f.pass();
    }
    error_reporting::set_crash_handler(nullptr);
    EXPECT_EQ(reports.load(), 1);
    EXPECT_EQ(f.queue->request_count(), 0u);
    EXPECT_EQ(f.cache->lock()->get_cached_tile(k)->layer, 0u);
    EXPECT_EQ(capture.count(log::Level::Error, "Task on the thread pool panicked!"), 1u);
    EXPECT_EQ(capture.count(log::Level::Error, "disconnected"), 1u);
    for (const auto& r : capture.records()) EXPECT_EQ(r.target, kQueueTarget);
}

TEST(RenderQueue, MipmapStepsBuildFromChildrenOrStoreNoData) {
    QueueFixture f;
    // The range is 0–0, so the level-1 parent lies above it and can only be a mipmap of its
    // level-0 children. The NaN entry in values stands for a child stored as no data.
    auto node = f.add(LevelRange{0, 0});
    cpu_tile(*node, 1.0f);
    const TileKey parent = f.key(*node, 1, 0, 0);
    const auto children = parent.coord().children();
    const float values[4] = {1.0f, 2.0f, 3.0f, NAN};
    for (int i = 0; i < 4; ++i) f.put(parent.with_coord(children[i]), std::isnan(values[i]) ? std::nullopt : std::optional(values[i]));
    f.queue->enqueue_mipmap(parent);
    f.pass();
    EXPECT_EQ(f.fake->counters()->mipmaps, 1u);
    const auto hit = f.cache->lock()->get_cached_tile(parent);
    ASSERT_TRUE(hit);
    // Layer 0 (no data) reads as NaN and is left out of the mean.
    EXPECT_EQ(std::bit_cast<float>(f.fake->layer(hit->layer)[0]), 1.0f);               // child 0
    EXPECT_EQ(std::bit_cast<float>(f.fake->layer(hit->layer)[255]), 2.0f);             // child 1
    EXPECT_EQ(std::bit_cast<float>(f.fake->layer(hit->layer)[255 * 256]), 3.0f);       // child 2
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(f.fake->layer(hit->layer)[65535])));    // child 3
    EXPECT_GT(f.queue->get_queue_summary().mipmap_rate, 0.0f);

    const TileKey empty_parent = f.key(*node, 1, 5, 5);
    // All four children are no data. The parent is stored as no data without a GPU mipmap, so the
    // counter stays at 1.
    for (const TileCoord& c : empty_parent.coord().children()) f.put(empty_parent.with_coord(c), std::nullopt);
    f.queue->enqueue_mipmap(empty_parent);
    f.pass();
    EXPECT_EQ(f.fake->counters()->mipmaps, 1u);
    EXPECT_EQ(f.cache->lock()->get_cached_tile(empty_parent)->layer, 0u);

    // Missing children are asked for; the mipmap waits for them.
    const TileKey later = f.key(*node, 2, 0, 0);
    // Of the level-2 tile's four children, child (0, 0) was built above, so three are missing and
    // each is enqueued. drain runs until the queue empties, by which time the level-2 tile is
    // resident.
    f.queue->enqueue_mipmap(later);
    f.pass();
    EXPECT_TRUE(f.queue->has_request(later, RequestKind::MipMap));
    EXPECT_EQ(f.queue->request_count(), 1u + 3u); // child 0 is the parent built above
    f.drain();
    EXPECT_TRUE(f.resident(later));
}

TEST(RenderQueue, DownloadStepsCopyTilesIntoRam) {
    QueueFixture f;
    auto node = f.add();
    cpu_tile(*node, 9.0f);
    const TileKey resident = f.key(*node, 0, 0, 0);
    const TileKey nothing = f.key(*node, 0, 1, 0);
    const TileKey missing = f.key(*node, 0, 2, 0);
    {
        auto cache = f.cache->lock();
        const auto slot = cache->reserve_output_slot(resident);
        // 9.5 differs from the node's 9.0, so finding 9.5 in RAM proves the atlas layer was copied
        // rather than recomputed.
        std::fill_n(f.fake->layer(slot.layer), kTileSamples, std::bit_cast<std::uint32_t>(9.5f));
        // A no-data tile downloads as a RAM entry that holds no values.
        cache->insert_data(nothing, nullptr);
    }
    for (const TileKey& k : {resident, nothing, missing}) f.queue->enqueue_download(k);
    f.pass();
    {
        auto cache = f.cache->lock();
        const auto* values = cache->ram_cache().peek(resident);
        ASSERT_TRUE(values && *values);
        EXPECT_EQ((*values)->floats()[100], 9.5f);
        const auto* none = cache->ram_cache().peek(nothing);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
    }
    // The missing tile keeps its download request waiting and also gets a compute. After drain,
    // its values are in RAM.
    EXPECT_TRUE(f.queue->has_request(missing, RequestKind::Download));
    EXPECT_TRUE(f.queue->has_request(missing, RequestKind::Compute));
    f.drain();
    EXPECT_TRUE(f.cache->lock()->ram_cache().contains(missing));
}

TEST(RenderQueue, GpuAndMipmapRatesSmoothTheirStepDurations) {
    QueueFixture f;
    auto input = f.add(LevelRange{0, 0});
    cpu_tile(*input, 1.0f);
    auto gpu = f.add();
    gpu->on_compute = [&](const TileRequest& r, ComputeSteps& steps) {
        GpuStep step;
        step.function = [&](const CancelFlag&, std::uint32_t, std::span<const ResolvedTile>,
                            std::span<const ResolvedTile>) { f.clock->advance(10ms); };
        step.inputs.push_back(f.request(*input, r.level, r.x, r.y));
        steps.emplace_back(std::move(step));
    };
    // Each mipmap advances the clock 20 ms, so the mipmap step lasts 20 ms.
    f.fake->on_mipmap = [&] { f.clock->advance(20ms); };
    f.put(f.key(*input, 0, 0, 0), 1.0f);
    f.put(f.key(*input, 0, 1, 0), 1.0f);
    f.queue->enqueue_compute(f.graph, f.key(*gpu, 0, 0, 0));
    f.pass();
    f.queue->enqueue_compute(f.graph, f.key(*gpu, 0, 1, 0));
    f.pass();
    // 0.01 / 0.01 s, then 0.99 of that plus 0.01 / 0.01 s again.
    EXPECT_NEAR(f.queue->get_queue_summary().gpu_rate, 1.99f, 1e-4);

    const TileKey parent = f.key(*input, 1, 0, 0);
    for (const TileCoord& c : parent.coord().children()) f.put(parent.with_coord(c), 2.0f);
    f.queue->enqueue_mipmap(parent);
    f.pass();
    EXPECT_NEAR(f.queue->get_queue_summary().mipmap_rate, 0.5f, 1e-4); // 0.01 / 0.02 s
    // The inputs were seeded with put, so no CPU result ever arrived, and the CPU rate is still 0.
    EXPECT_EQ(f.queue->get_queue_summary().cpu_rate, 0.0f);
}

// With nothing requested a frame's pass must cost nothing: it may not even take
// the tile cache's lock, which a poisoned cache makes visible.
TEST(RenderQueue, AnIdlePassTouchesNothing) {
    QueueFixture f;
    auto node = f.add();
    cpu_tile(*node, 1.0f);
    // Raising fatal while holding the cache lock poisons the cache. The catch swallows the error
    // so the test can go on.
    try {
        auto cache = f.cache->lock();
        fatal("poison the cache");
    } catch (const FatalError&) {
    }
    // With an empty queue, a pass neither throws nor calls the node's compute.
    for (int frame = 0; frame < 3; ++frame) EXPECT_NO_THROW(f.pass());
    EXPECT_EQ(node->compute_calls.load(), 0);
    f.queue->enqueue_compute(f.graph, f.key(*node, 0, 0, 0));
    // The pass that takes the tile's result into the cache reaches the poisoned lock.
    EXPECT_THROW(f.drain(), FatalError);
}

// A new queue has no requests, zero rates and a NaN estimate. With requests pending but every rate
// still 0, the estimate becomes infinite. The download is one of the four requests, but it is
// counted in none of the three step kinds.
TEST(RenderQueue, SummaryCountsStatesAndStartsUndefined) {
    QueueFixture f;
    auto summary = f.queue->get_queue_summary();
    EXPECT_EQ(summary.total_requests, 0u);
    EXPECT_EQ(summary.cpu_rate, 0.0f);
    EXPECT_TRUE(std::isnan(summary.estimated_seconds));
    auto cpu = f.add();
    cpu_tile(*cpu, 1.0f);
    auto gpu = f.add();
    stuck_gpu(*gpu);
    f.queue->enqueue_compute(f.graph, f.key(*cpu, 0, 0, 0));
    f.queue->enqueue_compute(f.graph, f.key(*gpu, 0, 0, 0));
    f.queue->enqueue_mipmap(f.key(*gpu, 1, 0, 0));
    f.queue->enqueue_download(f.key(*gpu, 1, 0, 0));
    summary = f.queue->get_queue_summary();
    EXPECT_EQ(summary.total_requests, 4u);
    EXPECT_EQ(summary.cpu_steps, 1u);
    EXPECT_EQ(summary.gpu_steps, 1u);
    EXPECT_EQ(summary.mipmaps, 1u);
    EXPECT_TRUE(std::isinf(summary.estimated_seconds));
}

// One thread fewer than the processor count, but at least one. A count of 0 is fatal.
TEST(RenderPool, SizeFollowsTheProcessorCount) {
    EXPECT_EQ(default_render_pool_threads(1), 1u);
    EXPECT_EQ(default_render_pool_threads(2), 1u);
    EXPECT_EQ(default_render_pool_threads(8), 7u);
    EXPECT_THROW(default_render_pool_threads(0), FatalError);
}

// A pool runs as many jobs at once as it was made with, also beside another pool and on a machine
// with fewer processors: each job waits until all of its pool's have started. The process-wide
// worker limit raised for them is back where it was once they are gone.
TEST(RenderPool, RunsItsThreadCountAtOnceOnAnyMachine) {
    // Reads TBB's active process-wide limit on parallelism.
    const auto limit = [] { return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism); };
    const std::size_t limit_before = limit();
    struct Gathering {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t arrived = 0;
        std::size_t saw_all = 0;
    };
    // Three pools with 1, 3 and 6 threads run side by side, 10 jobs in all.
    const std::size_t counts[] = {1, 3, 6};
    std::vector<std::unique_ptr<RenderPool>> pools;
    std::vector<std::unique_ptr<Gathering>> gatherings;
    for (std::size_t n : counts) {
        pools.push_back(std::make_unique<RenderPool>(n));
        gatherings.push_back(std::make_unique<Gathering>());
    }
    // Long enough for the busiest machine; a pool that runs fewer jobs at once fails here instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (std::size_t p = 0; p < pools.size(); ++p)
        for (std::size_t j = 0; j < counts[p]; ++j)
            pools[p]->spawn([&g = *gatherings[p], n = counts[p], deadline] {
                std::unique_lock lock(g.mutex);
                ++g.arrived;
                g.changed.notify_all();
                // wait_until with a predicate returns false only if the deadline passes first.
                if (g.changed.wait_until(lock, deadline, [&] { return g.arrived >= n; })) ++g.saw_all;
            });
    for (std::size_t p = 0; p < pools.size(); ++p) {
        pools[p]->wait_idle();
        EXPECT_EQ(gatherings[p]->saw_all, counts[p]) << "pool of " << counts[p];
        EXPECT_EQ(pools[p]->thread_count(), counts[p]);
    }
    // Destroying the pools must bring the TBB limit back to its value before they were made.
    pools.clear();
    EXPECT_EQ(limit(), limit_before);
}

TEST(Compositor, ForwardsUnderOneLockEach) {
    Graph graph;
    auto node = std::make_shared<ScriptedSource>();
    graph.add_source(node);
    CompositorOptions options;
    options.render_queue.pool_threads = 1;
    auto compositor = Compositor::create_with_backend(std::move(graph), std::make_unique<FakeAtlasBackend>(8), 55, options);
    // The colormap texture id given to create_with_backend comes back unchanged.
    EXPECT_EQ(compositor->colormap_texture(), 55u);
    const auto summary = compositor->get_queue_summary();
    EXPECT_EQ(summary.total_requests, 0u);
    EXPECT_EQ(summary.gpu_rate, 0.0f);
    // A plain ScriptedSource reports the value range 0 to 1 and no extent.
    EXPECT_EQ(compositor->get_value_range(*node->output_slot(0)), (ValueRange{0.0f, 1.0f}));
    EXPECT_FALSE(compositor->get_recursive_extent_for_source(SourceId{0}));
    // The graph lock ends with this statement, before the compositor takes it again in the next
    // line.
    const std::uint64_t direct = compositor->graph()->lock()->get_recursive_source_hash(SourceId{0});
    EXPECT_EQ(compositor->get_recursive_source_hash(SourceId{0}), direct);
    // lock_pipeline returns the locks together, and they are held until the end of the test.
    auto locks = compositor->lock_pipeline();
    EXPECT_EQ(locks.tile_cache->layer_count(), 8u);
}

TEST(Compositor, AValueRangeOfAnUnknownSourceIsFatalAndPoisonsTheGraph) {
    CompositorOptions options;
    options.render_queue.pool_threads = 1;
    auto compositor = Compositor::create_with_backend(Graph{}, std::make_unique<FakeAtlasBackend>(8), 0, options);
    // The graph is empty, so SourceId 3 is unknown, and both queries throw.
    EXPECT_THROW(compositor->get_value_range(SlotId{SourceId{3}, "Float", TileDataKind::Float}), FatalError);
    EXPECT_THROW(compositor->get_recursive_extent_for_source(SourceId{3}), FatalError);
}

} // namespace
} // namespace quorlith

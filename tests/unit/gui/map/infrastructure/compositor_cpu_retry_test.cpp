/*
 * Tests that the render queue reruns a CPU step that answers with RetryStep until the step yields
 * data, and drops a request whose step keeps retrying once the clock passes without anyone asking
 * for it. It also tests that StatsDisplaySource hands back a retrying step while statistics are
 * missing, instead of holding a pool thread. OneThreadPipeline builds a compositor on
 * FakeAtlasBackend with one pool thread and a ManualClock. Tests drive it frame by frame:
 * request_tile, then do_compute_step, under the graph and queue locks. download reads a resident
 * tile's atlas layer back into a TileData.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/sources/stats_display_source.h"
#include "support/fake_pipeline.h"

namespace quorlith {
namespace {

using namespace std::chrono_literals;
using testing::FakeAtlasBackend;
using testing::ScriptedSource;

// A compositor over the in-memory atlas with a one-thread pool and a clock that
// stands still, so requests live until the test drops them.
struct OneThreadPipeline {
    // One clock is handed to both the tile cache and the render queue, so they age together. It
    // moves only when a test calls advance.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Compositor> compositor;

    OneThreadPipeline() {
        CompositorOptions options;
        options.tile_cache.clock = clock;
        options.render_queue.clock = clock;
        // With a single pool thread, a step that blocks its thread while waiting for another
        // step's result would never finish, so such a starvation shows up as a missing tile.
        options.render_queue.pool_threads = 1;
        // FakeAtlasBackend with 16 layers. The third argument is the colormap texture id, which
        // these tests never read.
        compositor = Compositor::create_with_backend(Graph{}, std::make_unique<FakeAtlasBackend>(16), 0, options);
    }
    // Takes the graph lock only for the add and returns the id the graph assigned.
    SourceId add(std::shared_ptr<TileSource> node) { return compositor->graph()->lock()->add_source(std::move(node)); }

    // Frames of the map maker's request and compute passes until the tile is resident.
    std::optional<ResolvedTile> run_until_resident(const TileRequest& request, int max_frames = 3000) {
        // Each iteration is one frame, and the 1 ms real sleep gives the pool thread time to run.
        // The clock never advances here, so the request cannot time out. With the default of 3000
        // frames, the loop sleeps about 3 s in all before returning nullopt.
        for (int frame = 0; frame < max_frames; ++frame) {
            {
                // Graph before queue; where the cache is also needed, it is taken after the queue.
                auto graph = compositor->graph()->lock();
                auto queue = compositor->render_queue()->lock();
                // A hit returns at once without a compute step. Asking again each frame also
                // refreshes the request's last-requested time.
                if (auto hit = queue->request_tile(request, *graph)) return hit;
                queue->do_compute_step(*graph);
            }
            std::this_thread::sleep_for(1ms);
        }
        // The tile did not become resident within max_frames.
        return std::nullopt;
    }
    TileData download(const ResolvedTile& tile) {
        // Starting from NaN means any sample that download_data does not write shows up as NaN.
        TileData out = TileData::nan();
        // The resolved tile's layer index names the atlas slot to read from.
        compositor->tile_cache()->lock()->download_data(AtlasSlot{tile.layer}, tile_words(out));
        return out;
    }
};

// The step counts its runs and returns a copy of itself in RetryStep while the count is below 4.
// Runs 1, 2 and 3 retry, and run 4 returns the 0.25 tile. The node's compute is called once, so a
// retry reruns the returned step rather than computing the node again.
TEST(CpuStepRetry, AStepRunsAgainUntilItHasItsAnswer) {
    OneThreadPipeline p;
    // The count lives behind a shared atomic. Every RetryStep copy then updates the same counter,
    // which the pool thread and the test thread both read.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto node = std::make_shared<ScriptedSource>();
    node->on_compute = [calls](const TileRequest&, ComputeSteps& steps) {
        struct Step {
            std::shared_ptr<std::atomic<int>> calls;
            CpuResult operator()(const CancelFlag&) const {
                // The copy carries the same calls pointer, so the next run sees the incremented
                // count.
                if (++*calls < 4) return RetryStep{*this};
                return TileData::filled(0.25f);
            }
        };
        steps.emplace_back(CpuStep{Step{calls}});
    };
    p.add(node);
    const auto tile = p.run_until_resident(TileRequest{*node->output_slot(0), 0, 1, 2});
    ASSERT_TRUE(tile);
    EXPECT_EQ(calls->load(), 4);
    EXPECT_EQ(node->compute_calls.load(), 1);
    EXPECT_TRUE(p.download(*tile).bitwise_equal(TileData::filled(0.25f)));
    // Once its data is stored, the finished request no longer counts.
    EXPECT_EQ(p.compositor->render_queue()->lock()->request_count(), 0u);
}

// The step never produces data. After 20 frames with a still clock the request is still alive.
// Advancing the clock 1 s with no new request_tile lets the next compute step drop it.
TEST(CpuStepRetry, ARetryingRequestIsDroppedWhenNoLongerWanted) {
    OneThreadPipeline p;
    auto node = std::make_shared<ScriptedSource>();
    node->on_compute = [](const TileRequest&, ComputeSteps& steps) {
        struct Never {
            CpuResult operator()(const CancelFlag&) const { return RetryStep{*this}; }
        };
        steps.emplace_back(CpuStep{Never{}});
    };
    p.add(node);
    const TileRequest request{*node->output_slot(0), 0, 0, 0};
    EXPECT_FALSE(p.run_until_resident(request, 20));
    p.clock->advance(1s);
    {
        auto graph = p.compositor->graph()->lock();
        auto queue = p.compositor->render_queue()->lock();
        // No request_tile precedes this step, so nothing refreshes the request before the queue
        // checks its age.
        queue->do_compute_step(*graph);
        EXPECT_EQ(queue->request_count(), 0u);
    }
}

// Stand-in for the map statistics: counts a tile once its values are in RAM,
// else asks the render queue for a download and answers "not yet".
struct RamStatistics {
    // A weak reference leaves the compositor's lifetime to its owner. Once it is gone, the query
    // answers nullopt.
    std::weak_ptr<Compositor> compositor;
    // Shared so that the copy held by the display source and the test's own instance bump and read
    // one counter.
    std::shared_ptr<std::atomic<int>> not_yet = std::make_shared<std::atomic<int>>(0);

    std::optional<DisplayedStatistics> operator()(const TileKey& key) const {
        auto c = compositor.lock();
        if (!c) return std::nullopt;
        // The queue is locked first, and the cache is reached through it while the queue stays
        // locked.
        auto queue = c->render_queue()->lock();
        {
            auto cache = queue->tile_cache()->lock();
            // A RAM entry exists. A null RamValue marks a tile stored as no data.
            if (const TileCache::RamValue* value = cache->ram_cache().peek(key)) {
                DisplayedStatistics s;
                // A no-data tile yields empty statistics with count 0, which is an answer rather
                // than "not yet".
                if (!*value) return s;
                for (float v : (*value)->floats()) {
                    // NaN and infinite samples are neither counted nor summed.
                    if (!std::isfinite(v)) continue;
                    // The first finite value seeds min and max, because count is still 0 at that
                    // point.
                    s.min = s.count ? std::min(s.min, v) : v;
                    s.max = s.count ? std::max(s.max, v) : v;
                    s.sum += v;
                    s.sum_of_squares += v * v;
                    ++s.count;
                }
                s.has_histogram = s.count > 0;
                return s;
            }
        }
        // The cache lock has been released by the end of the block above, so the download is
        // enqueued under the queue lock alone. The counter records each "not yet" answer.
        queue->enqueue_download(key);
        ++*not_yet;
        return std::nullopt;
    }
};

// The statistics of a tile appear only after the tile's own CPU step has run and
// it was downloaded. With one pool thread, a display step that waited on that
// thread for them would starve the very step that produces them.
TEST(StatsDisplaySource, DoesNotStarveAOneThreadPool) {
    // The display tile depends on statistics of the input tile. Those exist only after the input's
    // CPU step ran on the single pool thread and its data was downloaded to RAM.
    OneThreadPipeline p;
    auto input = std::make_shared<ScriptedSource>();
    input->on_compute = [](const TileRequest&, ComputeSteps& steps) {
        steps.emplace_back(CpuStep{[](const CancelFlag&) -> CpuResult {
            TileData t = TileData::filled(0.0f);
            auto v = t.floats();
            // The first 256 samples are NaN, and the rest cycle through 0, 0.5 and 1.0, so 256
            // samples are left uncounted.
            for (std::size_t i = 0; i < v.size(); ++i) v[i] = i < 256 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(i % 3) * 0.5f;
            return t;
        }});
    };
    const SourceId input_id = p.add(input);
    RamStatistics stats{p.compositor};
    // A 0 ms poll interval makes every retry of the display step query the statistics again.
    auto display = std::make_shared<StatsDisplaySource>(stats, p.compositor, 0ms);
    // Wires the display's "Floats" input to the input node's first output.
    display->set_input("Floats", *input->output_slot(0));
    p.add(display);
    ASSERT_EQ(p.compositor->render_queue()->lock()->pool().thread_count(), 1u);

    // Level 2, x 2, y -1. The input key at the same coordinates is built below to read the same
    // statistics.
    const auto tile = p.run_until_resident(TileRequest{*display->output_slot(0), 0, 2, -1});
    ASSERT_TRUE(tile) << "the statistics tile never arrived";
    // At least one "not yet" shows the display step retried, rather than the statistics being
    // present on its first query.
    EXPECT_GT(stats.not_yet->load(), 0);

    // Built the same way the queue keys tiles: from the recursive source hash of the input node
    // plus its output slot and coordinates.
    const TileKey input_key{p.compositor->get_recursive_source_hash(input_id), *input->output_slot(0), 0, 2, -1};
    const auto counted = stats(input_key);
    ASSERT_TRUE(counted);
    // 65536 samples per tile minus the 256 NaN ones.
    EXPECT_EQ(counted->count, 65536u - 256u);
    // The stored display tile must match, bit for bit, the tile rendered from the counted
    // statistics.
    EXPECT_TRUE(p.download(*tile).bitwise_equal(compute_statistics_tile(*counted)));
}

// Calls compute directly and runs the step function on the test thread. This shows a single run
// returns at once while statistics are missing. A 1 h poll interval means a repeat within the
// still clock does not query again.
TEST(StatsDisplaySource, StepEndsAtOnceWhileTheStatisticsAreMissing) {
    OneThreadPipeline p;
    auto input = std::make_shared<ScriptedSource>();
    p.add(input);
    auto queries = std::make_shared<std::atomic<int>>(0);
    auto display = std::make_shared<StatsDisplaySource>(
        [queries](const TileKey&) -> std::optional<DisplayedStatistics> {
            ++*queries;
            return std::nullopt;
        },
        p.compositor, 1h);
    display->set_input("Floats", *input->output_slot(0));
    p.add(display);
    ComputeSteps steps;
    display->compute(TileRequest{*display->output_slot(0), 0, 0, 0}, steps);
    // take_function moves the step's function out so the test can call it directly.
    CpuStepFn fn = std::get<CpuStep>(steps.at(0)).take_function();
    const CancelFlag cancel = make_cancel_flag();

    // The first run queries once, gets nullopt and hands back a RetryStep.
    CpuResult first = fn(cancel);
    ASSERT_TRUE(std::holds_alternative<RetryStep>(first));
    EXPECT_EQ(queries->load(), 1);
    // Within the poll interval the handed-back step does not ask again.
    CpuResult second = std::get<RetryStep>(first).function(cancel);
    ASSERT_TRUE(std::holds_alternative<RetryStep>(second));
    EXPECT_EQ(queries->load(), 1);
    // A cancelled request ends with no data.
    cancel->store(true);
    EXPECT_TRUE(std::holds_alternative<EmptyTile>(std::get<RetryStep>(second).function(cancel)));
    // So does a step that outlives its compositor.
    ComputeSteps orphan_steps;
    display->compute(TileRequest{*display->output_slot(0), 0, 0, 0}, orphan_steps);
    CpuStepFn orphan = std::get<CpuStep>(orphan_steps.at(0)).take_function();
    std::weak_ptr<Compositor> weak = p.compositor;
    // Dropping the test's shared_ptr expires the weak one, which confirms the display source holds
    // no owning reference to the compositor.
    p.compositor.reset();
    ASSERT_TRUE(weak.expired());
    // A fresh, uncancelled flag, so this EmptyTile comes from the lost compositor and not from
    // cancellation.
    EXPECT_TRUE(std::holds_alternative<EmptyTile>(orphan(make_cancel_flag())));
}

} // namespace
} // namespace quorlith

/*
 * Stress test of the render queue under concurrency. Four scripted sources have CPU steps that
 * sleep briefly and then return data, an empty tile or a StepError, or die through fatal,
 * depending on the coordinates. The GUI-thread loop requests tiles with and without a coarser
 * search, fetches fallback tiles, cancels sources, bumps node hashes and runs compute steps while
 * a three-thread pool runs jobs. A second thread meanwhile enqueues downloads and reads summaries
 * and statistics. Once requests stop, the queue must empty, at least one job must have died, and
 * every cache entry must point at a valid atlas layer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "gui/map/infrastructure/compositor.h"
#include "support/fake_pipeline.h"
#include "support/log_capture.h"
#include "error_reporting/error_reporting.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedSource;

// The GUI thread requests, cancels and computes while pool jobs finish, and a
// second thread takes the statistics path (queue, then cache) at the same time.
// Run under ThreadSanitizer in the sanitizer build.
TEST(RenderQueueStress, RequestsCancellationsAndPoolJobsInterleave) {
    // Dying jobs report through the crash handler, which only counts them here.
    std::atomic<int> crashes{0};
    error_reporting::set_crash_handler([&](const FatalError&) { ++crashes; });
    // Captures error-level records from the failing jobs for the length of the test.
    testing::LogCapture quiet(log::Level::Error);

    Graph graph;
    std::vector<std::shared_ptr<ScriptedSource>> nodes;
    for (int i = 0; i < 4; ++i) {
        auto node = std::make_shared<ScriptedSource>();
        node->range = LevelRange{0, 2};
        // Capturing i makes the outcome of a coordinate differ between the four nodes.
        node->on_compute = [i](const TileRequest& r, ComputeSteps& steps) {
            steps.emplace_back(CpuStep{[i, x = r.x, y = r.y](const CancelFlag& cancel) -> CpuResult {
                // A 0–299 µs sleep derived from the coordinates varies job lengths, so jobs finish
                // in mixed order.
                std::this_thread::sleep_for(std::chrono::microseconds((x * 37 + y * 11) % 300));
                // Checked after the sleep, so a cancellation during the sleep ends the job with no
                // data.
                if (cancel->load()) return EmptyTile{};
                // 0 dies, 1 is an error, 2 is empty, and 3–10 return data. For example, x 3, y 4
                // on node 4 would give 11 % 11 = 0. With i in 0..3, x 4, y 4, i 3 gives 0 and
                // dies.
                const int kind = (x + y + i) % 11;
                if (kind == 0) fatal("job died");
                if (kind == 1) return StepError{"bad tile"};
                if (kind == 2) return EmptyTile{};
                return TileData::filled(static_cast<float>(x + y));
            }});
        };
        graph.add_source(node);
        nodes.push_back(node);
    }
    CompositorOptions options;
    options.render_queue.pool_threads = 3;
    // The queue runs on the real clock here, so a request that is not asked for again expires
    // after 20 ms.
    options.render_queue.timeout = 20ms;
    auto compositor =
        Compositor::create_with_backend(std::move(graph), std::make_unique<testing::FakeAtlasBackend>(48), 0, options);

    std::atomic<bool> stop{false};
    std::thread statistics([&] {
        // A fixed seed that differs from the GUI loop's gives each thread its own repeatable key
        // sequence.
        std::mt19937 rng(2);
        while (!stop.load()) {
            const auto& node = nodes[rng() % nodes.size()];
            const std::uint64_t h = compositor->get_recursive_source_hash(node->source_id());
            // Level 0, x 0–7, y 0 on a random node.
            const TileKey key{h, *node->output_slot(0), 0, static_cast<std::int32_t>(rng() % 8), 0};
            // Queue before cache, the same order as the GUI loop below, so the two threads cannot
            // wait on each other's locks in a cycle.
            auto queue = compositor->render_queue()->lock();
            auto cache = compositor->tile_cache()->lock();
            // A download is enqueued only for keys not yet in RAM.
            if (!cache->ram_cache().contains(key)) queue->enqueue_download(key);
            (void)queue->get_queue_summary();
            (void)cache->get_statistics();
        }
    });

    // On a loaded machine the pool may start few jobs before their requests time out:
    // frames go on until a job has died, within a generous limit.
    const auto limit = std::chrono::steady_clock::now() + 120s;
    const auto in_time = [&] { return std::chrono::steady_clock::now() < limit; };
    std::mt19937 rng(1);
    // At least 400 frames run. After that, frames continue until a job has died or the two-minute
    // limit passes.
    for (int frame = 0; frame < 400 || (crashes.load() == 0 && in_time()); ++frame) {
        {
            auto g = compositor->graph()->lock();
            auto queue = compositor->render_queue()->lock();
            {
                auto cache = compositor->tile_cache()->lock();
                for (int i = 0; i < 24; ++i) {
                    const auto& node = nodes[rng() % nodes.size()];
                    // Levels -1 to 3, x -6 to 5, y 0 to 5, on a random node.
                    const TileRequest r{*node->output_slot(0), static_cast<std::int32_t>(rng() % 5) - 1,
                                        static_cast<std::int32_t>(rng() % 12) - 6, static_cast<std::int32_t>(rng() % 6)};
                    // Odd i searches up to 16 coarser levels on a miss, and even i searches none.
                    queue->request_tile_with_cache(r, *g, *cache, (i % 2) ? 16 : 0);
                    if (i % 3 == 0) cache->get_fallback_tile(r);
                }
            }
            // Every seventh frame cancels all requests of one random node.
            if (frame % 7 == 0) queue->cancel_requests_for_source(nodes[rng() % nodes.size()]->source_id());
            if (frame % 50 == 0) {
                // A new hash changes the node's recursive source hash, so its pending requests and
                // cached tiles carry a key the graph no longer produces.
                nodes[rng() % nodes.size()]->hash.fetch_add(1);
            }
            queue->do_compute_step(*g);
        }
        // An occasional short sleep lets the pool make progress between frames.
        if (frame % 10 == 0) std::this_thread::sleep_for(200us);
    }
    // Nobody asks any more: every request times out or finishes.
    for (int pass = 0; in_time(); ++pass) {
        {
            auto g = compositor->graph()->lock();
            auto queue = compositor->render_queue()->lock();
            queue->do_compute_step(*g);
            // The loop ends only once the queue is empty and the statistics thread has been
            // joined, so no download can be enqueued after the last check.
            if (queue->request_count() == 0 && stop.load()) break;
        }
        // The statistics thread keeps enqueuing downloads for the first ten passes and is then
        // stopped, so the queue can drain.
        if (pass == 10) {
            stop = true;
            statistics.join();
        }
        std::this_thread::sleep_for(1ms);
    }
    // The time limit ran out before pass 10, so the statistics thread still has to be stopped
    // here.
    if (!stop.load()) {
        stop = true;
        statistics.join();
    }
    // No job may still run when the crash handler is cleared.
    compositor->render_queue()->lock()->pool().wait_idle();
    error_reporting::set_crash_handler(nullptr);

    EXPECT_EQ(compositor->render_queue()->lock()->request_count(), 0u);
    EXPECT_GT(crashes.load(), 0);
    auto cache = compositor->tile_cache()->lock();
    // Each cache entry's layer must lie within the atlas. Any layer other than 0 must be marked
    // used.
    for (const auto& [key, slot] : cache->tile_entries()) {
        ASSERT_LT(slot.index, cache->layer_count());
        if (slot.index != 0) {
            ASSERT_EQ(cache->gpu_entry_table()[slot.index].kind, GpuSlotState::Kind::Used);
        }
    }
    // Layer 0 stays reserved.
    EXPECT_EQ(cache->gpu_entry_table()[0].kind, GpuSlotState::Kind::Reserved);
}

} // namespace
} // namespace quorlith

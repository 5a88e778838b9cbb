#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "gui/map/infrastructure/graph.h"
#include "gui/map/infrastructure/tilecache.h"
#include "types/map_types/source_traits.h"
#include "util/clock.h"
#include "util/guarded.h"

namespace quorlith {

// Key kind and state of a request; the state is the first step's number plus one.
enum class RequestKind : std::uint8_t { Compute = 0, Gpu = 1, Cpu = 2, MipMap = 3, Download = 4 };

struct RequestKey {
    TileKey key;
    RequestKind kind = RequestKind::Compute;
    friend bool operator==(const RequestKey&, const RequestKey&) = default;
};

} // namespace quorlith

template <>
struct std::hash<quorlith::RequestKey> {
    std::size_t operator()(const quorlith::RequestKey& k) const noexcept {
        return std::hash<quorlith::TileKey>{}(k.key) * 31u + static_cast<std::size_t>(k.kind);
    }
};

namespace quorlith {

struct QueueSummary {
    std::uint64_t total_requests = 0;
    std::uint64_t gpu_steps = 0;
    std::uint64_t mipmaps = 0;
    std::uint64_t cpu_steps = 0;
    float gpu_rate = 0.0f;
    float cpu_rate = 0.0f;
    float mipmap_rate = 0.0f;
    float estimated_seconds = 0.0f;
};

// max(processors, 2) - 1; fatal when the system reports no processors.
std::size_t default_render_pool_threads(unsigned processors);

// Work-stealing pool for CPU steps: up to `threads` jobs at once, however many processors
// there are. A fatal error inside a job goes to the crash report and ends only that job.
// The destructor waits for running jobs.
class RenderPool {
public:
    explicit RenderPool(std::size_t threads);
    ~RenderPool();
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;
    void spawn(std::function<void()> job);
    std::size_t thread_count() const { return threads_; }
    // Blocks until every spawned job has ended (tests, shutdown).
    void wait_idle();

    struct Impl; // the arena and the count of running jobs

private:
    std::unique_ptr<Impl> impl_;
    std::size_t threads_;
};

// One result, one sender: the pool job sends, the queue polls.
class CpuResultChannel {
public:
    enum class Poll { Empty, Ready, Disconnected };
    void send(CpuResult result);
    void close();
    Poll try_receive(std::optional<CpuResult>& out);

private:
    std::mutex mutex_;
    std::optional<CpuResult> value_;
    bool closed_ = false;
};

struct RenderQueueOptions {
    std::shared_ptr<const Clock> clock = steady_clock();
    std::optional<std::size_t> pool_threads; // default: max(processors, 2) - 1
    Duration timeout = std::chrono::milliseconds(500);
    Duration frame_budget = std::chrono::milliseconds(30);
};

// Schedules and runs the computation of tiles. Lives behind its own mutex; every
// operation runs on the GUI thread with that lock held. Lock order of the pipeline:
// Graph, then RenderQueue, then TileCache (taken here for short stretches only).
class RenderQueue {
public:
    explicit RenderQueue(SharedGuarded<TileCache> tile_cache, RenderQueueOptions options = {});
    ~RenderQueue();
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // The caller holds the graph, this queue and the cache, in that order.
    std::optional<ResolvedTile> request_tile_with_cache(const TileRequest& request, const Graph& graph,
                                                        TileCache& cache, std::int32_t count);
    // Locks the queue's own cache handle; count 0.
    std::optional<ResolvedTile> request_tile(const TileRequest& request, const Graph& graph);
    void enqueue_compute(const Graph& graph, const TileKey& key);
    void enqueue_mipmap(const TileKey& key);
    void enqueue_download(const TileKey& key);
    // Once per frame; the caller holds the graph and then this queue.
    void do_compute_step(const Graph& graph);
    QueueSummary get_queue_summary() const;
    void cancel_requests_for_source(SourceId id);

    std::size_t request_count() const { return requests_.size(); }
    bool has_request(const TileKey& key, RequestKind kind) const { return requests_.contains({key, kind}); }
    std::optional<TimePoint> last_requested(const TileKey& key, RequestKind kind) const;
    std::optional<RequestKind> state_of(const TileKey& key, RequestKind kind) const;
    RenderPool& pool() { return *pool_; }
    const SharedGuarded<TileCache>& tile_cache() const { return tile_cache_; }

private:
    struct RequestJob {
        ComputeSteps steps;
        std::size_t current_step = 0;
    };
    struct RequestEntry {
        TimePoint last_requested;
        TimePoint created;
        std::shared_ptr<Guarded<RequestJob>> job;
        CancelFlag cancel;
        std::shared_ptr<CpuResultChannel> result_receiver;
        RequestKind state = RequestKind::Compute;
    };
    enum class StepResult { Pending, Advanced, Drop };

    void enqueue(const RequestKey& key, const Graph* graph);
    SmallVec16<TileKey> missing_children(const TileKey& key, const TileCache& cache) const;
    StepResult run_gpu_step(const TileKey& key, RequestEntry& entry, GpuStep& step, const Graph& graph);
    StepResult run_cpu_step(const TileKey& key, RequestEntry& entry, CpuStep& step);
    StepResult run_mipmap_step(const TileKey& key, const Graph& graph);
    StepResult run_download_step(const TileKey& key, const Graph& graph);

    std::unordered_map<RequestKey, RequestEntry> requests_;
    float cpu_rate_ = 0.0f;
    float gpu_rate_ = 0.0f;
    float mipmap_rate_ = 0.0f;
    SharedGuarded<TileCache> tile_cache_;
    std::shared_ptr<const Clock> clock_;
    Duration timeout_;
    Duration frame_budget_;
    std::unique_ptr<RenderPool> pool_; // last: destroyed first, after the flags are set
};

} // namespace quorlith

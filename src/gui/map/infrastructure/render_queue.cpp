/*
 * Schedules the work that fills the tile cache: each missing tile becomes a request keyed by tile
 * and kind, holding a list of steps run one per pass. request_tile looks up the cache, enqueues a
 * compute or mipmap request when the tile is absent, and can fall back to a coarser cached tile.
 * do_compute_step, called with the graph each pass, advances requests within a frame budget and
 * drops timed-out or orphaned ones. GPU and mipmap steps run inline, while CPU steps run on a
 * RenderPool backed by a oneTBB arena and report back through a CpuResultChannel.
 */
#include "gui/map/infrastructure/render_queue.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "error_reporting/error_reporting.h"
#include "util/fatal.h"
#include "util/log.h"

namespace quorlith {
namespace {

constexpr std::string_view kTarget = "quorlith::gui::map::infrastructure::render_queue";

// Gives a tile as source/slot:kind, level and coordinates, for log and fatal messages.
std::string describe(const TileKey& k) {
    return fmt::format("{}/{}:{} L{} ({}, {})", k.slot.source_id.value, k.slot.name, to_string(k.slot.kind), k.level,
                       k.x, k.y);
}

bool past(Duration elapsed, Duration limit) { return elapsed > limit; }

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
void tsan_acquire(const void* p) { __tsan_acquire(const_cast<void*>(p)); }
void tsan_release(const void* p) { __tsan_release(const_cast<void*>(p)); }
// The library recycles task memory without instrumented synchronisation.
struct IgnoreLibraryWrites {
    IgnoreLibraryWrites() { AnnotateIgnoreWritesBegin(__FILE__, __LINE__); }
    ~IgnoreLibraryWrites() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }
};
#else
void tsan_acquire(const void*) {}
void tsan_release(const void*) {}
struct IgnoreLibraryWrites {};
#endif

} // namespace

// Leaves one processor for the thread that enqueues: 1 or 2 processors give 1 thread, and 8 give
// 7. Zero is fatal.
std::size_t default_render_pool_threads(unsigned processors) {
    if (processors == 0) fatal("The operating system reports no processors");
    return std::max(processors, 2u) - 1;
}

namespace {

// oneTBB lends all arenas of the process together no more workers than its global limit, one less
// than the processor count unless a global_control raises it: on two processors a pool of four
// would run one job at a time. While pools live, the limit covers the threads of all of them.
class WorkerAllowance {
public:
    static WorkerAllowance& instance() {
        // Never destroyed: a pool may outlive the other statics.
        static WorkerAllowance* allowance = new WorkerAllowance;
        return *allowance;
    }
    void add(std::size_t threads) {
        std::lock_guard lock(mutex_);
        total_ += threads;
        apply();
    }
    void remove(std::size_t threads) {
        std::lock_guard lock(mutex_);
        total_ -= threads;
        apply();
    }

private:
    void apply() {
        // The limit counts one thread beyond the workers: the one that enqueues, which never runs a job here.
        const std::size_t wanted = total_ + 1;
        // Example: with default_concurrency 2 and one pool of 1 thread, wanted is 2 and no control
        // is kept. A pool of 4 makes wanted 5, above the default, so a global_control of 5 is set.
        if (wanted <= static_cast<std::size_t>(tbb::info::default_concurrency())) {
            control_.reset();
            return;
        }
        // The lowest live limit holds, so the new one takes over when the old one goes.
        auto next = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, wanted);
        control_ = std::move(next);
    }
    std::mutex mutex_;
    std::size_t total_ = 0;
    std::unique_ptr<tbb::global_control> control_;
};

struct Allowance {
    explicit Allowance(std::size_t n) : threads(n) { WorkerAllowance::instance().add(n); }
    ~Allowance() { WorkerAllowance::instance().remove(threads); }
    Allowance(const Allowance&) = delete;
    Allowance& operator=(const Allowance&) = delete;
    std::size_t threads;
};

} // namespace

struct RenderPool::Impl {
    explicit Impl(std::size_t threads) : allowance(threads), arena(static_cast<int>(threads), 0) {}
    Allowance allowance; // before the arena, which must be gone before the limit drops
    tbb::task_arena arena;
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t outstanding = 0;
};

namespace {

// The functor that the arena runs. The pool library is not instrumented, so its
// hand-off from the spawning thread to a worker is announced to ThreadSanitizer here.
class PoolTask {
public:
    // The job sits in a shared box, so the copies the arena makes all run and clear one function.
    PoolTask(RenderPool::Impl* impl, std::function<void()> job)
        : impl_(impl), box_(std::make_shared<std::function<void()>>(std::move(job))) {
        tsan_release(this);
    }
    PoolTask(const PoolTask& other) : impl_(other.impl_), box_(other.box_) { tsan_release(this); }
    PoolTask(PoolTask&& other) noexcept : impl_(other.impl_), box_(std::move(other.box_)) { tsan_release(this); }
    PoolTask& operator=(const PoolTask&) = delete;
    PoolTask& operator=(PoolTask&&) = delete;

    void operator()() const {
        tsan_acquire(this);
        // Exceptions are reported and logged, never rethrown, so a failing job still reaches the
        // count below.
        try {
            (*box_)();
        } catch (const FatalError& e) {
            error_reporting::report_fatal_error(e);
            QLOG_ERROR(kTarget, "Task on the thread pool panicked!");
        } catch (const std::exception& e) {
            error_reporting::report_fatal_error(FatalError(e.what()));
            QLOG_ERROR(kTarget, "Task on the thread pool panicked!");
        } catch (...) {
            error_reporting::report_fatal_error(FatalError("unknown exception"));
            QLOG_ERROR(kTarget, "Task on the thread pool panicked!");
        }
        *box_ = nullptr; // drop the captures (the sending end) before the job counts as done
        std::lock_guard lock(impl_->mutex);
        // Only the job that brings the count to zero wakes the waiters.
        if (--impl_->outstanding == 0) impl_->idle.notify_all();
    }

private:
    RenderPool::Impl* impl_;
    std::shared_ptr<std::function<void()>> box_;
};

} // namespace

RenderPool::RenderPool(std::size_t threads) : threads_(threads) {
    if (threads == 0) fatal("The render pool needs at least one thread");
    impl_ = std::make_unique<Impl>(threads);
}

// Waits for every queued job, so no PoolTask touches Impl after it is freed.
RenderPool::~RenderPool() { wait_idle(); }

void RenderPool::wait_idle() {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->outstanding == 0; });
}

void RenderPool::spawn(std::function<void()> job) {
    {
        // Counted before the enqueue, so wait_idle cannot see zero while this job is on its way.
        std::lock_guard lock(impl_->mutex);
        ++impl_->outstanding;
    }
    PoolTask task(impl_.get(), std::move(job));
    [[maybe_unused]] IgnoreLibraryWrites ignore;
    impl_->arena.enqueue(std::move(task));
}

// A result sent after close() is dropped; a second send before any receive replaces the first.
void CpuResultChannel::send(CpuResult result) {
    std::lock_guard lock(mutex_);
    if (!closed_) value_ = std::move(result);
}

void CpuResultChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

// A stored value is handed out even after close(), so a job that sends and then closes is seen as
// Ready once and as Disconnected after that.
CpuResultChannel::Poll CpuResultChannel::try_receive(std::optional<CpuResult>& out) {
    std::lock_guard lock(mutex_);
    if (value_) {
        out = std::move(value_);
        value_.reset();
        return Poll::Ready;
    }
    return closed_ ? Poll::Disconnected : Poll::Empty;
}

RenderQueue::RenderQueue(SharedGuarded<TileCache> tile_cache, RenderQueueOptions options)
    : tile_cache_(std::move(tile_cache)),
      clock_(std::move(options.clock)),
      timeout_(options.timeout),
      frame_budget_(options.frame_budget) {
    // Without a set thread count the pool takes default_render_pool_threads of the hardware count;
    // a reported count of 0 is fatal there.
    const std::size_t threads =
        options.pool_threads ? *options.pool_threads : default_render_pool_threads(std::thread::hardware_concurrency());
    pool_ = std::make_unique<RenderPool>(threads);
}

RenderQueue::~RenderQueue() {
    // Running jobs may watch their flag and stop early; the pool then waits for them.
    for (auto& [key, entry] : requests_) entry.cancel->store(true);
    // Runs in the destructor body, so jobs finish while the request table and the cache handle
    // still exist.
    pool_.reset();
}

std::optional<TimePoint> RenderQueue::last_requested(const TileKey& key, RequestKind kind) const {
    auto it = requests_.find({key, kind});
    if (it == requests_.end()) return std::nullopt;
    return it->second.last_requested;
}

std::optional<RequestKind> RenderQueue::state_of(const TileKey& key, RequestKind kind) const {
    auto it = requests_.find({key, kind});
    if (it == requests_.end()) return std::nullopt;
    return it->second.state;
}

SmallVec16<TileKey> RenderQueue::missing_children(const TileKey& key, const TileCache& cache) const {
    SmallVec16<TileKey> missing;
    for (const TileCoord& c : key.coord().children()) {
        const TileKey child = key.with_coord(c);
        if (!cache.is_resident(child)) missing.push_back(child);
    }
    return missing;
}

// Resolves a request to a cached tile and enqueues work when it is absent. With count above 0 it
// falls back to the nearest cached ancestor up to count levels coarser. The key carries the
// recursive source hash, so a graph change makes every old key miss.
std::optional<ResolvedTile> RenderQueue::request_tile_with_cache(const TileRequest& request, const Graph& graph,
                                                                 TileCache& cache, std::int32_t count) {
    const SourceId id = request.slot.source_id;
    if (!graph.contains(id)) return std::nullopt;
    const std::uint64_t h = graph.get_recursive_source_hash(id);
    const std::optional<LevelRange> range = graph.get_recursive_level_range_for_source(id);
    std::int32_t x = request.x;
    std::int32_t y = request.y;
    const std::int32_t level = request.level;

    // Below the source's level range, coordinates are floor-halved toward the range minimum,
    // cached tiles on the way are returned, and the tile at the minimum is enqueued. Example: x 5
    // at level 2 becomes 2 at level 3 and 1 at level 4, so the level 4 tile x 1 is enqueued. With
    // count 0 nothing is looked up or enqueued.
    if (range && level < range->min) {
        if (count == 0) return std::nullopt;
        for (std::int64_t l = std::int64_t{level} + 1; l <= range->min; ++l) {
            x = floor_div(x, 2);
            y = floor_div(y, 2);
            if (auto hit = cache.get_cached_tile(TileKey{h, request.slot, static_cast<std::int32_t>(l), x, y}))
                return hit;
        }
        enqueue_compute(graph, TileKey{h, request.slot, range->min, x, y});
        return std::nullopt;
    }

    const TileKey key{h, request.slot, level, x, y};
    if (auto hit = cache.get_cached_tile(key)) return hit;
    // Above the range the source has nothing to compute, so the tile can only be built from its
    // children.
    if (range && level > range->max) {
        enqueue_mipmap(key);
        return std::nullopt;
    }
    // Inside the range, a tile whose four children are all resident is built from them; otherwise
    // the source computes it.
    if (missing_children(key, cache).empty()) {
        enqueue_mipmap(key);
    } else {
        enqueue_compute(graph, key);
    }
    // Fallback walk: j levels up, the coordinates have been floor-halved j times, so x -3 at level
    // 5 becomes -2 at level 6 and -1 at level 7. The walk stops before the level passes INT32_MAX.
    for (std::int64_t j = 1; j <= count; ++j) {
        const std::int64_t l = std::int64_t{level} + j;
        if (l > INT32_MAX) break;
        x = floor_div(x, 2);
        y = floor_div(y, 2);
        if (auto hit = cache.get_cached_tile(TileKey{h, request.slot, static_cast<std::int32_t>(l), x, y}))
            return hit;
    }
    return std::nullopt;
}

std::optional<ResolvedTile> RenderQueue::request_tile(const TileRequest& request, const Graph& graph) {
    auto cache = tile_cache_->lock();
    return request_tile_with_cache(request, graph, *cache, 0);
}

void RenderQueue::enqueue_compute(const Graph& graph, const TileKey& key) {
    enqueue({key, RequestKind::Compute}, &graph);
}
void RenderQueue::enqueue_mipmap(const TileKey& key) { enqueue({key, RequestKind::MipMap}, nullptr); }
void RenderQueue::enqueue_download(const TileKey& key) { enqueue({key, RequestKind::Download}, nullptr); }

// A request that is already present only has its last_requested time refreshed, which keeps it
// from timing out; its steps are left alone.
void RenderQueue::enqueue(const RequestKey& rk, const Graph* graph) {
    const TimePoint now = clock_->now();
    if (auto it = requests_.find(rk); it != requests_.end()) {
        it->second.last_requested = now;
        return;
    }
    ComputeSteps steps;
    switch (rk.kind) {
    case RequestKind::Compute: {
        // A compute request for a source no longer in the graph is not recorded.
        if (!graph || !graph->contains(rk.key.slot.source_id)) return;
        graph->get_source(rk.key.slot.source_id).compute(rk.key.request(), steps);
        if (steps.empty()) fatal(fmt::format("Tile source gave no compute step for {}", describe(rk.key)));
        break;
    }
    case RequestKind::MipMap: steps.emplace_back(MipMapStep{rk.key}); break;
    case RequestKind::Download: steps.emplace_back(DownloadStep{rk.key}); break;
    default: fatal("Requests are enqueued as Compute, MipMap or Download");
    }
    // The state is the first step's alternative index plus one, read as a RequestKind, so the
    // order of the step alternatives and of the enum must stay matched.
    const auto state = static_cast<RequestKind>(steps.front().index() + 1);
    RequestEntry entry;
    entry.last_requested = now;
    entry.created = now;
    entry.job = std::make_shared<Guarded<RequestJob>>(RequestJob{std::move(steps), 0});
    entry.cancel = make_cancel_flag();
    entry.state = state;
    requests_.emplace(rk, std::move(entry));
}

// One pass over the request table, ending early once the frame budget is spent; requests not
// reached wait for the next pass.
void RenderQueue::do_compute_step(const Graph& graph) {
    if (requests_.empty()) return;
    const TimePoint t0 = clock_->now();
    SmallVec16<RequestKey> keys;
    keys.reserve(requests_.size());
    // Keys are copied first because steps can enqueue new requests, which may rehash the table;
    // those new requests wait for the next pass.
    for (const auto& [key, entry] : requests_) keys.push_back(key);
    if (keys.size() >= 2) {
        // Requests without a running CPU job come first, in their previous relative order, so
        // waiting CPU jobs are polled last and a spent budget skips them before other work.
        std::stable_partition(keys.begin(), keys.end(),
                              [&](const RequestKey& k) { return requests_.at(k).result_receiver == nullptr; });
    }

    SmallVec16<RequestKey> finished;
    for (const RequestKey& rk : keys) {
        auto it = requests_.find(rk);
        if (it == requests_.end()) fatal("A request of this pass vanished from the request table");
        // Elements of an unordered_map keep their address when requests are added.
        RequestEntry& entry = it->second;
        // A request not renewed within timeout_, or whose source has left the graph, is cancelled
        // and removed in this pass.
        if (past(clock_->now() - entry.last_requested, timeout_)) entry.cancel->store(true);
        if (!graph.contains(rk.key.slot.source_id)) entry.cancel->store(true);
        if (entry.cancel->load()) {
            finished.push_back(rk);
            continue;
        }
        const auto job_handle = entry.job;
        auto job = job_handle->lock();
        if (job->current_step >= job->steps.size()) fatal("current_step lies past the last step");
        ComputeStep& step = job->steps[job->current_step];
        StepResult result = StepResult::Pending;
        if (auto* gpu = std::get_if<GpuStep>(&step)) {
            result = run_gpu_step(rk.key, entry, *gpu, graph);
        } else if (auto* cpu = std::get_if<CpuStep>(&step)) {
            result = run_cpu_step(rk.key, entry, *cpu);
        } else if (auto* mip = std::get_if<MipMapStep>(&step)) {
            result = run_mipmap_step(mip->key, graph);
        } else if (auto* down = std::get_if<DownloadStep>(&step)) {
            result = run_download_step(down->key, graph);
        }
        // Advanced moves to the next step. The request ends on Drop or after its last step;
        // otherwise it stays for the next pass.
        if (result == StepResult::Advanced) ++job->current_step;
        if (result == StepResult::Drop || job->current_step >= job->steps.size()) finished.push_back(rk);
        // The budget is checked only after a step has run, so a pass runs at least one step if it
        // reaches any live request; cancelled entries never end the pass.
        if (past(clock_->now() - t0, frame_budget_)) break;
    }
    // Erased after the loop, so the keys of this pass stay valid while it runs.
    for (const RequestKey& rk : finished)
        if (requests_.erase(rk) != 1) fatal("assertion failed: a finished request was not in the table");
}

// Needs every input tile resolved; a missing one keeps the step pending, with its request already
// enqueued by request_tile.
RenderQueue::StepResult RenderQueue::run_gpu_step(const TileKey& key, RequestEntry& entry, GpuStep& step,
                                                  const Graph& graph) {
    const TimePoint t0 = clock_->now();
    SmallVec16<ResolvedTile> inputs;
    for (const TileRequest& input : step.inputs) {
        auto resolved = request_tile(input, graph);
        if (!resolved) return StepResult::Pending;
        inputs.push_back(*resolved);
    }
    if (!step.inputs.empty() && inputs.front().key.level != step.inputs.front().level)
        fatal("Got a different level back than requested");

    const SourceId id = key.slot.source_id;
    const TileSource& node = graph.get_source(id);
    auto cache = tile_cache_->lock();
    const std::uint64_t h = graph.get_recursive_source_hash(id);
    // A hash differing from the key's means the graph changed since the request was made, so the
    // result would be stale and the request is dropped.
    if (h != key.source_hash) return StepResult::Drop;

    SmallVec16<TileKey> output_keys;
    for (const SlotDescriptor& d : node.outputs())
        output_keys.push_back(TileKey{h, SlotId{id, d.name, d.kind}, key.level, key.x, key.y});
    // Layer 0 marks a tile without data. When all inputs have none, or there are no inputs, every
    // output is stored as no-data without running the function.
    const bool no_data = std::all_of(inputs.begin(), inputs.end(), [](const ResolvedTile& t) { return t.layer == 0; });
    if (no_data) {
        for (const TileKey& k : output_keys) cache->insert_data(k, nullptr);
        return StepResult::Advanced;
    }
    SmallVec16<ResolvedTile> outputs;
    for (const TileKey& k : output_keys) outputs.push_back(cache->reserve_output_slot(k));
    GpuStepFn fn = step.take_function();
    // Read after the outputs are reserved: a reservation may grow the atlas into a new texture.
    fn(entry.cancel, cache->atlas_texture(), std::span<const ResolvedTile>(inputs.data(), inputs.size()),
       std::span<const ResolvedTile>(outputs.data(), outputs.size()));
    const float s = seconds_f32(clock_->now() - t0);
    // Moving average of steps per second: rate 10 and a step of 0.5 s give 0.99·10 + 0.01·2 =
    // 9.92.
    gpu_rate_ = 0.99f * gpu_rate_ + 0.01f / s;
    return StepResult::Advanced;
}

RenderQueue::StepResult RenderQueue::run_cpu_step(const TileKey& key, RequestEntry& entry, CpuStep& step) {
    // The first call spawns the job and stays pending; later calls poll the channel.
    if (!entry.result_receiver) {
        CpuStepFn fn = step.take_function();
        auto channel = std::make_shared<CpuResultChannel>();
        entry.result_receiver = channel;
        // The lambda holds copies of the cancel flag and the channel; PoolTask clears these
        // captures before the job counts as done.
        pool_->spawn([fn = std::move(fn), cancel = entry.cancel, channel]() {
            // However the job ends, the queue must learn that no result is coming.
            struct CloseOnExit {
                CpuResultChannel& c;
                ~CloseOnExit() { c.close(); }
            } closer{*channel};
            // If fn throws, send never runs but the closer's close() still does, so the queue sees
            // Disconnected.
            channel->send(fn(cancel));
        });
        return StepResult::Pending;
    }
    std::optional<CpuResult> result;
    switch (entry.result_receiver->try_receive(result)) {
    case CpuResultChannel::Poll::Empty: return StepResult::Pending;
    case CpuResultChannel::Poll::Disconnected: {
        // The job died without an answer. Keeping the request would leave the tile
        // pending forever; store it as a tile without data instead.
        QLOG_ERROR(kTarget, "Could not receive the result of tile {}: disconnected", describe(key));
        auto cache = tile_cache_->lock();
        cache->insert_data(key, nullptr);
        return StepResult::Advanced;
    }
    case CpuResultChannel::Poll::Ready: break;
    }
    if (auto* retry = std::get_if<RetryStep>(&*result)) {
        if (!retry->function) fatal("A CPU step asked to be retried without a function");
        // Spawned again on the next pass; the request keeps its place and its cancel flag.
        step.function = std::move(retry->function);
        entry.result_receiver.reset();
        return StepResult::Pending;
    }
    {
        auto cache = tile_cache_->lock();
        if (auto* tile = std::get_if<TileData>(&*result)) {
            cache->insert_data(key, std::move(*tile));
        } else if (std::holds_alternative<EmptyTile>(*result)) {
            cache->insert_data(key, nullptr);
        } else {
            // Any other result is a StepError: the tile is stored as no-data and the text is
            // logged.
            cache->insert_data(key, nullptr);
            QLOG_ERROR(kTarget, "{}", std::get<StepError>(*result).text);
        }
    }
    const float s = seconds_f32(clock_->now() - entry.created);
    // Rate is measured from request creation to result: rate 4 and 2 s give 0.75·4 + 0.25·0.5 =
    // 3.125.
    cpu_rate_ = 0.75f * cpu_rate_ + 0.25f / s;
    return StepResult::Advanced;
}

// Builds a tile from its four children once all are resident; otherwise it requests the missing
// children and stays pending.
RenderQueue::StepResult RenderQueue::run_mipmap_step(const TileKey& key, const Graph& graph) {
    const TimePoint t0 = clock_->now();
    SmallVec16<TileKey> missing;
    {
        auto cache = tile_cache_->lock();
        missing = missing_children(key, *cache);
        if (missing.empty()) {
            std::array<AtlasSlot, 4> sources{};
            const auto children = key.coord().children();
            for (std::size_t i = 0; i < 4; ++i) {
                auto hit = cache->get_cached_tile(key.with_coord(children[i]));
                if (!hit) {
                    QLOG_WARN(kTarget, "MipMapper didn't get tile, but all preconditions were there!");
                    return StepResult::Pending;
                }
                sources[i] = AtlasSlot{hit->layer};
            }
            // If all four children are without data, the parent is stored as no-data without
            // touching the GPU.
            if (std::all_of(sources.begin(), sources.end(), [](AtlasSlot s) { return s.index == 0; })) {
                cache->insert_data(key, nullptr);
            } else {
                const ResolvedTile out = cache->reserve_output_slot(key);
                cache->backend().build_mipmap(key.slot.kind, AtlasSlot{out.layer}, sources);
            }
            const float s = seconds_f32(clock_->now() - t0);
            mipmap_rate_ = 0.99f * mipmap_rate_ + 0.01f / s;
            return StepResult::Advanced;
        }
    }
    // request_tile takes the cache lock itself.
    for (const TileKey& child : missing) request_tile(child.request(), graph);
    return StepResult::Pending;
}

// Copies a tile held in the atlas back into the RAM cache, storing no-data for layer 0. A tile not
// yet cached is requested, and the step waits.
RenderQueue::StepResult RenderQueue::run_download_step(const TileKey& key, const Graph& graph) {
    std::optional<ResolvedTile> hit;
    {
        auto cache = tile_cache_->lock();
        hit = cache->get_cached_tile(key);
        if (hit) {
            if (hit->layer == 0) {
                cache->insert_into_ram_cache_if_not_exists(key, nullptr);
            } else {
                TileData values = TileData::nan();
                cache->download_data(AtlasSlot{hit->layer}, tile_words(values));
                cache->insert_into_ram_cache_if_not_exists(key, &values);
            }
            return StepResult::Advanced;
        }
    }
    request_tile(key.request(), graph);
    return StepResult::Pending;
}

QueueSummary RenderQueue::get_queue_summary() const {
    QueueSummary s;
    s.total_requests = requests_.size();
    for (const auto& [key, entry] : requests_) {
        switch (entry.state) {
        case RequestKind::Gpu: ++s.gpu_steps; break;
        case RequestKind::MipMap: ++s.mipmaps; break;
        case RequestKind::Cpu: ++s.cpu_steps; break;
        default: break;
        }
    }
    s.gpu_rate = gpu_rate_;
    s.cpu_rate = cpu_rate_;
    s.mipmap_rate = mipmap_rate_;
    // Steps of each kind divided by their rate, then summed; download requests are not counted.
    s.estimated_seconds = static_cast<float>(s.gpu_steps) / s.gpu_rate + static_cast<float>(s.cpu_steps) / s.cpu_rate +
                          static_cast<float>(s.mipmaps) / s.mipmap_rate;
    return s;
}

// The flag is set before erasure, so a job still holding it sees the cancel.
void RenderQueue::cancel_requests_for_source(SourceId id) {
    std::erase_if(requests_, [&](auto& item) {
        if (item.first.key.slot.source_id != id) return false;
        item.second.cancel->store(true);
        return true;
    });
}

} // namespace quorlith

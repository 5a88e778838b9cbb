/*
 * Builds a Compositor by wrapping the graph, render queue and tile cache each in its own shared
 * guarded object, and forwards queries to them under their locks. create makes a GL atlas backend
 * from the options, while create_with_backend accepts any backend.
 */
#include "gui/map/infrastructure/compositor.h"

namespace quorlith {

std::shared_ptr<Compositor> Compositor::create(Graph graph, const gl::GlContext& gl, gl::GLname colormap_texture,
                                               const CompositorOptions& options) {
    return create_with_backend(
        std::move(graph), GlAtlasBackend::create(gl, options.tile_cache.layer_cap, options.tile_cache.first_layers),
        colormap_texture, options);
}

std::shared_ptr<Compositor> Compositor::create_with_backend(Graph graph, std::unique_ptr<AtlasBackend> backend,
                                                            gl::GLname colormap_texture,
                                                            const CompositorOptions& options) {
    // The cache is built first because the queue is given a shared pointer to it.
    auto cache = std::make_shared<Guarded<TileCache>>(std::move(backend), options.tile_cache.clock);
    auto queue = std::make_shared<Guarded<RenderQueue>>(cache, options.render_queue);
    auto shared_graph = std::make_shared<Guarded<Graph>>(std::move(graph));
    // Uses plain new because the constructor is private and make_shared cannot reach it.
    return std::shared_ptr<Compositor>(
        new Compositor(std::move(shared_graph), std::move(queue), std::move(cache), colormap_texture));
}

std::uint64_t Compositor::get_recursive_source_hash(SourceId id) const {
    // Each query locks only the object it reads, and only for the duration of the call.
    return graph_->lock()->get_recursive_source_hash(id);
}

std::optional<Extent> Compositor::get_recursive_extent_for_source(SourceId id) const {
    return graph_->lock()->get_recursive_extent_for_source(id);
}

std::optional<ValueRange> Compositor::get_value_range(const SlotId& slot) const {
    auto graph = graph_->lock();
    return graph->get_source(slot.source_id).value_range(slot);
}

QueueSummary Compositor::get_queue_summary() const { return render_queue_->lock()->get_queue_summary(); }

Compositor::PipelineLocks Compositor::lock_pipeline() const {
    // Locks the graph, then the queue, then the cache, as the lock order requires; taking them in
    // another order could deadlock against the statistics path on pool threads.
    auto graph = graph_->lock();
    auto queue = render_queue_->lock();
    auto cache = tile_cache_->lock();
    return PipelineLocks{std::move(graph), std::move(queue), std::move(cache)};
}

} // namespace quorlith

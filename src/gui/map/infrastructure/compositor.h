#pragma once
#include <memory>
#include <optional>

#include "gl/gl.h"
#include "gui/map/infrastructure/graph.h"
#include "gui/map/infrastructure/render_queue.h"
#include "gui/map/infrastructure/tilecache.h"
#include "util/guarded.h"

namespace quorlith {

struct PaintCallbackState;
struct PaintInput;
struct PaintStats;

struct CompositorOptions {
    TileCacheOptions tile_cache;
    RenderQueueOptions render_queue;
};

// The shared objects of the tile pipeline, each behind its own mutex.
//
// Lock order, everywhere and on every thread: MapStatistics, then Graph, then
// RenderQueue, then TileCache. The request pass and the compute pass of the map maker
// and the statistics path (also run on pool threads) all follow it, so no two of
// them can wait for each other. lock_pipeline() takes all three in that order.
class Compositor {
public:
    static std::shared_ptr<Compositor> create(Graph graph, const gl::GlContext& gl, gl::GLname colormap_texture,
                                              const CompositorOptions& options = {});
    // Same, over any atlas backend (tests and benchmarks use an in-memory one).
    static std::shared_ptr<Compositor> create_with_backend(Graph graph, std::unique_ptr<AtlasBackend> backend,
                                                           gl::GLname colormap_texture,
                                                           const CompositorOptions& options = {});

    std::uint64_t get_recursive_source_hash(SourceId id) const;
    std::optional<Extent> get_recursive_extent_for_source(SourceId id) const;
    // Fatal when the slot's source is not in the graph.
    std::optional<ValueRange> get_value_range(const SlotId& slot) const;
    QueueSummary get_queue_summary() const;

    struct PipelineLocks {
        Guarded<Graph>::Guard graph;
        Guarded<RenderQueue>::Guard render_queue;
        Guarded<TileCache>::Guard tile_cache;
    };
    PipelineLocks lock_pipeline() const;

    // The map window's paint callback (compositor_paint.cpp): draws the window's planned
    // tile lists from the atlas. GUI thread, inside the toolkit's painter pass.
    static PaintStats paint(const PaintCallbackState& state, const PaintInput& input);

    const SharedGuarded<Graph>& graph() const { return graph_; }
    const SharedGuarded<RenderQueue>& render_queue() const { return render_queue_; }
    const SharedGuarded<TileCache>& tile_cache() const { return tile_cache_; }
    gl::GLname colormap_texture() const { return colormap_texture_; }

private:
    Compositor(SharedGuarded<Graph> graph, SharedGuarded<RenderQueue> queue, SharedGuarded<TileCache> cache,
               gl::GLname colormap_texture)
        : graph_(std::move(graph)), render_queue_(std::move(queue)), tile_cache_(std::move(cache)),
          colormap_texture_(colormap_texture) {}

    SharedGuarded<Graph> graph_;
    SharedGuarded<RenderQueue> render_queue_;
    SharedGuarded<TileCache> tile_cache_;
    gl::GLname colormap_texture_ = 0;
};

} // namespace quorlith

#include "gui/map/infrastructure/compositor_adapters.h"

#include <algorithm>

namespace quorlith {

TileValues CompositorTileValues::read_tile_values(const TileKey& key, std::span<float> out) {
    auto queue = compositor_->render_queue()->lock();
    {
        auto cache = compositor_->tile_cache()->lock();
        if (const TileCache::RamValue* value = cache->ram_cache().peek(key)) {
            if (!*value) return TileValues::NoData;
            const std::span<const float> values = (*value)->floats();
            std::copy_n(values.begin(), std::min(values.size(), out.size()), out.begin());
            return TileValues::Copied;
        }
        // Only the atlas's bookkeeping: nothing is uploaded from here.
        const auto& entries = cache->tile_entries();
        if (auto it = entries.find(key); it != entries.end() && it->second.index == 0) return TileValues::NoData;
    }
    queue->enqueue_download(key);
    return TileValues::Pending;
}

namespace {

class LockedLookups final : public TileSupplier::Lookups {
public:
    explicit LockedLookups(Compositor::PipelineLocks locks) : locks_(std::move(locks)) {}

    std::optional<TileAnswer> request_tile_with_cache(const TileRequest& request, std::int32_t coarser_levels) override {
        const auto tile =
            locks_.render_queue->request_tile_with_cache(request, *locks_.graph, *locks_.tile_cache, coarser_levels);
        last_request_ = request;
        last_answered_ = tile.has_value();
        if (!tile) return std::nullopt;
        hold(tile->layer);
        return TileAnswer{tile->layer, tile->key};
    }
    // Asked right after the coarser look-up of the same tile; the map maker draws it only
    // when that look-up found nothing, and only then is it held.
    std::optional<TileAnswer> get_fallback_tile(const TileRequest& request) override {
        const auto tile = locks_.tile_cache->get_fallback_tile(request);
        if (!tile) return std::nullopt;
        if (!(last_answered_ && last_request_ == request)) hold(tile->layer);
        return TileAnswer{tile->layer, tile->key};
    }

private:
    // Held under the lock that answered, so the compute step and later look-ups of the
    // pass evict other layers; the no-data layer is never evicted anyway.
    void hold(std::uint32_t layer) {
        if (layer != 0) locks_.tile_cache->hold_for_paint(AtlasSlot{layer});
    }

    Compositor::PipelineLocks locks_;
    std::optional<TileRequest> last_request_;
    bool last_answered_ = false;
};

} // namespace

std::unique_ptr<TileSupplier::Lookups> CompositorTileSupplier::lock_for_lookups() {
    return std::make_unique<LockedLookups>(compositor_->lock_pipeline());
}

void CompositorTileSupplier::do_compute_step() {
    auto graph = compositor_->graph()->lock();
    auto queue = compositor_->render_queue()->lock();
    queue->do_compute_step(*graph);
}

} // namespace quorlith

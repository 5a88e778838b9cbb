#pragma once
#include <memory>

#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/statistics.h"
#include "gui/map/infrastructure/tile_plan.h"

namespace quorlith {

// Tile values for the statistics, from the compositor's RAM cache. Issues no GL call,
// so it may run on a pool thread; takes the render queue, then the tile cache.
class CompositorTileValues final : public TileValueProvider {
public:
    explicit CompositorTileValues(std::shared_ptr<Compositor> compositor) : compositor_(std::move(compositor)) {}
    TileValues read_tile_values(const TileKey& key, std::span<float> out) override;

private:
    std::shared_ptr<Compositor> compositor_;
};

// The map maker's view of the pipeline: Graph, RenderQueue and TileCache locked in that
// order for the look-ups, Graph then RenderQueue for the compute step. GUI thread only.
class CompositorTileSupplier final : public TileSupplier {
public:
    explicit CompositorTileSupplier(std::shared_ptr<Compositor> compositor) : compositor_(std::move(compositor)) {}
    std::unique_ptr<Lookups> lock_for_lookups() override;
    void do_compute_step() override;

private:
    std::shared_ptr<Compositor> compositor_;
};

} // namespace quorlith

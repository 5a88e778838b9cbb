/*
 * Benchmarks the map maker's planning pass, computing and merging tile statistics, finding the
 * statistics tiles of an extent, and the value-range walk over a filled statistics cache. The
 * planning pass asks a supplier that answers from a hash map, so the timing covers planning and
 * lookups but no rendering. Each benchmark builds its data before the timed loop, and only the
 * call inside the loop is measured.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gui/map/infrastructure/statistics.h"
#include "gui/map/infrastructure/tile_plan.h"

namespace {

using namespace quorlith;

const SlotId kSlots[] = {{SourceId{0}, "DEM", TileDataKind::Float},
                         {SourceId{1}, "Hillshade", TileDataKind::Float},
                         {SourceId{2}, "Slope Angle", TileDataKind::Float}};

// Every other tile resident at its own level, the rest one level up; hash-map lookups
// as the tile cache does them.
class MapSupplier : public TileSupplier {
public:
    class Hits : public Lookups {
    public:
        explicit Hits(MapSupplier& s) : s_(s) {}
        // Tries the tile itself, then its parent only when count is nonzero; a miss on both gives
        // no answer. The hash 1 in the key must match the one used when filling resident.
        std::optional<TileAnswer> request_tile_with_cache(const TileRequest& r, std::int32_t count) override {
            const TileKey key{1, r.slot, r.level, r.x, r.y};
            if (auto it = s_.resident.find(key); it != s_.resident.end()) return TileAnswer{it->second, key};
            if (count == 0) return std::nullopt;
            const TileKey parent = key.with_coord(key.coord().parent());
            if (auto it = s_.resident.find(parent); it != s_.resident.end()) return TileAnswer{it->second, parent};
            return std::nullopt;
        }
        std::optional<TileAnswer> get_fallback_tile(const TileRequest&) override { return std::nullopt; }

    private:
        MapSupplier& s_;
    };
    std::unique_ptr<Lookups> lock_for_lookups() override { return std::make_unique<Hits>(*this); }
    void do_compute_step() override {}
    std::unordered_map<TileKey, std::uint32_t> resident;
};

void BM_MapMakerPass(benchmark::State& state) {
    const double zoom = 0.4;
    const ViewTiling tiling = view_tiling(zoom);
    MapSupplier supplier;
    std::uint32_t layer = 1;
    for (const SlotId& slot : kSlots)
        for (int y = -20; y < 20; ++y)
            for (int x = -20; x < 20; ++x) {
                // (x + y) % 2 is -1 for odd negative sums, never 0, so the checkerboard still
                // holds across the origin. Every coordinate also gets a tile at tiling.level + 1,
                // and layer++ gives each tile its own value.
                if ((x + y) % 2 == 0) supplier.resident[TileKey{1, slot, tiling.level, x, y}] = layer++;
                supplier.resident[TileKey{1, slot, tiling.level + 1, x, y}] = layer++;
            }
    std::vector<LayerToPlan> layers;
    for (std::uint64_t i = 0; i < 3; ++i) layers.push_back({i, kSlots[i], true});
    // state.range(0) is the number of identical 1920 x 1080 areas, 1 or 4, all with the same three
    // layers.
    const std::vector<AreaToPlan> areas(static_cast<std::size_t>(state.range(0)),
                                        AreaToPlan{0, 0, 1920.0f, 1080.0f, layers});
    std::vector<AreaToPlan> numbered = areas;
    // Distinct window ids make the areas count as separate windows.
    for (std::size_t i = 0; i < numbered.size(); ++i) numbered[i].window_id = i;
    AreaLayers result;
    std::size_t instances = 0;
    for (auto _ : state) {
        plan_tiles(numbered, 10.0, -20.0, zoom, supplier, result);
        // Reset each pass so the counter reports one pass's instances, not a running sum.
        instances = 0;
        for (const auto& [w, planned] : result)
            for (const PlannedLayer& p : planned) instances += p.instances.size();
        benchmark::DoNotOptimize(instances);
    }
    state.counters["instances"] = static_cast<double>(instances);
}
BENCHMARK(BM_MapMakerPass)->Arg(1)->Arg(4);

void BM_TileStatistics(benchmark::State& state) {
    std::vector<float> values(kTileSamples);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = i % 97 == 0 ? std::nanf("") : 1000.0f + static_cast<float>(std::sin(i * 0.001)) * 50.0f;
    for (auto _ : state) benchmark::DoNotOptimize(compute_tile_statistics(values));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTileSamples));
}
BENCHMARK(BM_TileStatistics);

void BM_MergeStatistics(benchmark::State& state) {
    std::vector<float> values(kTileSamples);
    std::vector<TileStatistics> tiles;
    for (int t = 0; t < 64; ++t) {
        // Tile t holds t*10 to t*10+999, so the 64 tiles' ranges overlap and the merge covers 0 to
        // 1629.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(t * 10 + int(i % 1000));
        tiles.push_back(*compute_tile_statistics(values));
    }
    for (auto _ : state) benchmark::DoNotOptimize(merge_tile_statistics(tiles));
}
BENCHMARK(BM_MergeStatistics);

void BM_StatisticsTilesForExtent(benchmark::State& state) {
    // The extent crosses zero on both axes, and the tiles are asked for at level -3.
    const Extent e{-123456.0, -65432.1, 98765.4, 4321.0};
    for (auto _ : state) benchmark::DoNotOptimize(statistics_tiles_for_extent(e, -3));
}
BENCHMARK(BM_StatisticsTilesForExtent);

// A source that declares a range, for the value-range walk.
class RangeSource : public TileSource {
public:
    std::string_view name() const override { return "Range"; }
    void compute(const TileRequest&, ComputeSteps&) const override {}
    std::uint64_t source_hash() const override { return 5; }
};

class InRam : public TileValueProvider {
public:
    TileValues read_tile_values(const TileKey& key, std::span<float> out) override {
        // Writes only every 97th sample and leaves the rest of out as it was.
        for (std::size_t i = 0; i < out.size(); i += 97) out[i] = static_cast<float>(key.x + key.y);
        return TileValues::Copied;
    }
};

// The value range that each re-range of a layer asks for, with the tile statistics
// cache filled to `entries`, a tenth of them of the asked output.
void BM_ValueRange(benchmark::State& state) {
    Guarded<Graph> graph;
    SlotId slot;
    {
        auto g = graph.lock();
        const SourceId id = g->add_source(std::make_shared<RangeSource>());
        slot = *g->get_source(id).output_slot(0);
    }
    const std::uint64_t hash = graph.lock()->get_recursive_source_hash(slot.source_id);
    const auto entries = static_cast<std::size_t>(state.range(0));
    MapStatistics stats(entries, 100);
    InRam tiles;
    for (std::size_t i = 0; i < entries; ++i) {
        // One entry in ten carries the graph's hash and the rest carry hash + 1, so the walk has
        // to tell them apart; with 1000 entries, 100 match the slot's current hash.
        const std::uint64_t h = i % 10 == 0 ? hash : hash + 1;
        (void)stats.get_stats_for_tile(TileKey{h, slot, 0, static_cast<std::int32_t>(i), 0}, tiles);
    }
    // Only get_value_range is timed; filling the cache happens above.
    for (auto _ : state) benchmark::DoNotOptimize(stats.get_value_range(slot, graph));
}
BENCHMARK(BM_ValueRange)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

#pragma once
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "gui/map/infrastructure/graph.h"
#include "gui/map/infrastructure/statistics.h"
#include "types/map_types/source_traits.h"

namespace quorlith::testing {

// A graph node with fixed extent, levels, value range and hash; computes nothing.
class FakeSource : public TileSource {
public:
    struct Setup {
        std::optional<Extent> extent;
        std::optional<LevelRange> levels;
        std::optional<ValueRange> values = ValueRange{0.0f, 1.0f};
        std::uint64_t hash = 1;
    };
    explicit FakeSource(Setup setup) : setup_(setup) {}
    std::string_view name() const override { return "Fake"; }
    std::span<const SlotDescriptor> outputs() const override { return kOutputs; }
    void compute(const TileRequest&, ComputeSteps& steps) const override { steps.push_back(CpuStep{}); }
    std::optional<Extent> extent() const override { return setup_.extent; }
    std::optional<LevelRange> level_range() const override { return setup_.levels; }
    std::optional<ValueRange> value_range(const SlotId&) const override { return setup_.values; }
    std::uint64_t source_hash() const override { return setup_.hash; }

    static constexpr SlotDescriptor kOutputs[] = {{"Out", TileDataKind::Float}, {"Rgb", TileDataKind::Rgba}};

private:
    Setup setup_;
};

// Stands in for the render queue and tile cache: a tile's values come from a
// function of map coordinates; a tile is in RAM only from the second time it is
// asked for (the first asks for a download), and tiles finer than `finest_level`
// never arrive, as the queue never computes them.
class FakeTiles : public TileValueProvider {
public:
    using Terrain = std::function<float(double x, double y)>;
    explicit FakeTiles(Terrain terrain, std::int32_t finest_level = -1000)
        : terrain_(std::move(terrain)), finest_(finest_level) {}

    TileValues read_tile_values(const TileKey& key, std::span<float> out) override {
        asked.push_back(key);
        if (key.level < finest_) return TileValues::Pending;
        if (downloaded_.insert(key).second && !always_in_ram) return TileValues::Pending;
        const double s = std::ldexp(1.0, key.level);
        bool any = false;
        for (int row = 0; row < 256; ++row)
            for (int col = 0; col < 256; ++col) {
                const float v = terrain_((256.0 * key.x + col + 0.5) * s, (256.0 * key.y + row + 0.5) * s);
                out[static_cast<std::size_t>(row) * 256 + col] = v;
                any = any || !std::isnan(v);
            }
        return any ? TileValues::Copied : TileValues::NoData;
    }
    void mark_downloaded(const TileKey& key) { downloaded_.insert(key); }

    std::vector<TileKey> asked;
    bool always_in_ram = false;

private:
    Terrain terrain_;
    std::int32_t finest_;
    std::set<TileKey> downloaded_;
};

inline SlotId add_fake(Guarded<Graph>& graph, FakeSource::Setup setup, std::size_t output = 0) {
    auto g = graph.lock();
    const SourceId id = g->add_source(std::make_shared<FakeSource>(setup));
    return *g->get_source(id).output_slot(output);
}

} // namespace quorlith::testing

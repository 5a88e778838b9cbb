/*
 * Provides the Hillshade derivative, built around a node whose every tile is empty. Also holds the
 * logo source's compute step, a process-wide counter for derivative graph ids and the fixed list
 * of derivative kinds. HillshadeKind::create adds one PlainHillshade to the graph, wires its DEM
 * input to the first given slot and returns a DerivativeGraph describing that single node.
 */
#include "gui/map/infrastructure/start_map_sources.h"

#include <atomic>
#include <mutex>

#include "gui/map/infrastructure/derivatives.h"
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

constexpr SlotDescriptor kDem[] = {{"DEM", TileDataKind::Float}};
constexpr SlotDescriptor kHillshade[] = {{"Hillshade", TileDataKind::Float}};
constexpr std::string_view kDemInput[] = {"DEM"};

class PlainHillshade final : public TileSource {
public:
    std::string_view name() const override { return "Hillshade"; }
    std::span<const SlotDescriptor> inputs() const override { return kDem; }
    std::span<const SlotDescriptor> outputs() const override { return kHillshade; }
    // Every request yields one CPU step that returns EmptyTile.
    void compute(const TileRequest&, ComputeSteps& steps) const override {
        steps.emplace_back(CpuStep{[](const CancelFlag&) -> CpuResult { return EmptyTile{}; }});
    }
    // Any input name is accepted and stored; get_input answers only for "DEM".
    void set_input(std::string_view, const SlotId& upstream) override {
        std::lock_guard lock(mutex_);
        input_ = upstream;
    }
    std::optional<SlotId> get_input(std::string_view input) const override {
        std::lock_guard lock(mutex_);
        return input == "DEM" ? input_ : std::nullopt;
    }
    std::uint64_t source_hash() const override { return 2; }

private:
    mutable std::mutex mutex_;
    std::optional<SlotId> input_;
};

class HillshadeKind final : public DerivativeKind {
public:
    std::string_view name() const override { return "Hillshade"; }
    std::span<const std::string_view> inputs() const override { return kDemInput; }
    DerivativeGraph create(Guarded<Graph>& graph, std::span<const SlotId> inputs) const override {
        // The graph stays locked for the whole build, from add_source until the description is
        // filled.
        auto locked = graph.lock();
        auto node = std::make_shared<PlainHillshade>();
        const SourceId id = locked->add_source(node);
        // Only the first input is used; any further inputs are ignored.
        if (inputs.empty()) fatal("Hillshade needs an input");
        node->set_input("DEM", inputs.front());
        DerivativeGraph out;
        out.inputs.push_back(*node->input_slot(0));
        out.nodes.push_back(id);
        out.name = "Hillshade";
        out.output = *node->output_slot(0);
        out.id = next_derivative_graph_id();
        return out;
    }
};

// fetch_add hands out 0, 1, 2, … from any thread, and no two callers get the same id.
std::atomic<std::uint64_t> g_next_graph_id{0};

} // namespace

void QuorlithLogoSource::compute(const TileRequest& request, ComputeSteps& steps) const {
    steps.emplace_back(CpuStep{[extent = extent_, tile = request.coord()](const CancelFlag&) -> CpuResult {
        // If compute_logo_tile answers nothing, the step gives an empty tile; extent_ is copied
        // into the step.
        if (auto data = compute_logo_tile(extent, tile)) return std::move(*data);
        return EmptyTile{};
    }});
}

DerivativeGraphId next_derivative_graph_id() { return DerivativeGraphId{g_next_graph_id.fetch_add(1)}; }

const std::vector<std::shared_ptr<const DerivativeKind>>& derivative_kinds() {
    // Built once on the first call and shared by every caller; Hillshade is the only kind.
    static const std::vector<std::shared_ptr<const DerivativeKind>> kinds{std::make_shared<HillshadeKind>()};
    return kinds;
}

} // namespace quorlith

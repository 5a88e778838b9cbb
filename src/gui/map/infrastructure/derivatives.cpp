/*
 * Holds the table of derivative kinds a layer can add on top of a DEM, and the process-wide id
 * counter for derivative graphs. Each NodeKind pairs a factory for one tile-source node with the
 * index of the output to show and the attribute names to export. Its create() builds that node
 * under the graph lock, wires the node's first input to the caller's DEM slot and returns a
 * DerivativeGraph describing it. Slope Angle and Aspect share one factory and differ only in the
 * output index they expose.
 */
#include "gui/map/infrastructure/derivatives.h"

#include <atomic>
#include <functional>

#include <fmt/format.h>

#include "gui/map/infrastructure/sources/hillshade_source.h"
#include "gui/map/infrastructure/sources/slope_angle_source.h"
#include "gui/map/infrastructure/sources/tpi_source.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

// fetch_add returns the value before the increment, so ids run 0, 1, 2 and stay distinct when
// several threads draw at once.
std::atomic<std::uint64_t> g_next_graph_id{0};

// Static arrays, so the spans that inputs() and input_kinds() return never dangle.
constexpr std::string_view kDemInput[] = {"DEM"};
constexpr TileDataKind kDemInputKind[] = {TileDataKind::Float};

// One row of the kinds table: what to create, which output to show, what to export.
class NodeKind final : public DerivativeKind {
public:
    // The name, graph name and exported names are views; the table below passes string literals,
    // which live for the whole run.
    NodeKind(std::string_view name, std::function<std::shared_ptr<TileSource>()> make, std::size_t output,
             std::string_view graph_name, std::vector<std::string_view> exported)
        : name_(name), make_(std::move(make)), output_(output), graph_name_(graph_name),
          exported_(std::move(exported)) {}

    std::string_view name() const override { return name_; }
    std::span<const std::string_view> inputs() const override { return kDemInput; }
    std::span<const TileDataKind> input_kinds() const override { return kDemInputKind; }

    DerivativeGraph create(Guarded<Graph>& graph, std::span<const SlotId> inputs) const override {
        auto locked = graph.lock();
        std::shared_ptr<TileSource> node = make_();
        const SourceId id = locked->add_source(node);
        const std::optional<SlotId> input_slot = node->input_slot(0);
        if (!input_slot) fatal(fmt::format("{} has no input slot 0", node->name()));
        const std::optional<SlotId> output_slot = node->output_slot(output_);
        if (!output_slot) fatal(fmt::format("{} has no output slot {}", node->name(), output_));
        if (inputs.empty()) fatal(fmt::format("{} needs an input", name_));
        node->set_input(input_slot->name, inputs.front());

        DerivativeGraph out;
        out.inputs.push_back(*input_slot);
        out.nodes.push_back(id);
        for (std::string_view attribute : exported_) out.exported_attributes.emplace_back(id, std::string(attribute));
        out.name = std::string(graph_name_);
        out.output = *output_slot;
        out.id = next_derivative_graph_id();
        return out;
    }

private:
    std::string_view name_;
    std::function<std::shared_ptr<TileSource>()> make_;
    std::size_t output_;
    std::string_view graph_name_;
    std::vector<std::string_view> exported_;
};

} // namespace

DerivativeGraphId next_derivative_graph_id() { return DerivativeGraphId{g_next_graph_id.fetch_add(1)}; }

const std::vector<std::shared_ptr<const DerivativeKind>>& derivative_kinds() {
    // Built once on the first call; every later call returns the same list.
    static const std::vector<std::shared_ptr<const DerivativeKind>> kinds = [] {
        auto hillshade = [] { return std::make_shared<HillshadeSource>(); };
        auto slope = [] { return std::make_shared<SlopeAngleSource>(); };
        auto tpi = [] { return std::make_shared<FastTPISource>(); };
        std::vector<std::shared_ptr<const DerivativeKind>> list;
        list.push_back(std::make_shared<NodeKind>("Hillshade", hillshade, 0, "Hillshade",
                                                  std::vector<std::string_view>{"Azimuth", "Elevation"}));
        list.push_back(std::make_shared<NodeKind>("Slope Angle", slope, 0, "slope_angle", std::vector<std::string_view>{}));
        // Aspect builds its own SlopeAngleSource through the same factory and shows output 1; each
        // create() call makes a fresh node, so the two kinds never share one.
        list.push_back(std::make_shared<NodeKind>("Aspect", slope, 1, "aspect", std::vector<std::string_view>{}));
        list.push_back(std::make_shared<NodeKind>("Fast TPI", tpi, 0, "FastTPI",
                                                  std::vector<std::string_view>{"Inner Radius", "Outer Radius",
                                                                                "Resolution"}));
        return list;
    }();
    return kinds;
}

} // namespace quorlith

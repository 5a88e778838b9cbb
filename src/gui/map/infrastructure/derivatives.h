#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/map/infrastructure/graph.h"
#include "types/map_types/derivative_graph_id.h"
#include "types/map_types/source_traits.h"
#include "util/guarded.h"

namespace quorlith {

// The nodes one derivative kind added to the graph, and what a layer and the
// project file need to know about them.
struct DerivativeGraph {
    SmallVec16<SlotId> inputs;
    SmallVec16<SourceId> nodes;
    SmallVec16<std::pair<SourceId, std::string>> exported_attributes;
    std::string name;
    SlotId output;
    DerivativeGraphId id;
};

// Takes the next id of the process-wide counter (starts at 0); project loading
// draws from the same counter.
DerivativeGraphId next_derivative_graph_id();

// A kind of derivative the user can add to a layer. Kinds are stateless.
class DerivativeKind {
public:
    virtual ~DerivativeKind() = default;
    virtual std::string_view name() const = 0;
    // Input names the creation dialog asks the user to assign.
    virtual std::span<const std::string_view> inputs() const = 0;
    // The kind of tile each input takes, in the order of inputs().
    virtual std::span<const TileDataKind> input_kinds() const = 0;
    // Under the graph lock for its whole run: adds the kind's node with its
    // defaults, wires its "DEM" input to inputs[0] (taken on trust; further
    // entries are ignored) and describes it. An empty inputs list is fatal, after
    // the node has joined the graph.
    virtual DerivativeGraph create(Guarded<Graph>& graph, std::span<const SlotId> inputs) const = 0;
};

// "Hillshade", "Slope Angle", "Aspect", "Fast TPI", in this order.
const std::vector<std::shared_ptr<const DerivativeKind>>& derivative_kinds();

} // namespace quorlith

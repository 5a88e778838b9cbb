#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gui/map/infrastructure/derivatives.h"
#include "types/gui_types/window_types.h"
#include "types/map_types/map_instance_types.h"
#include "util/guarded.h"

namespace quorlith {

// One output of a node behind a layer, offered as the source of a derivative's input.
struct SourceCandidate {
    SlotId slot;
    std::string label;      // map name "/" layer name "→" output name
    std::string layer_name; // the layer it is offered through
};

// Every output of the node behind every layer of every map: maps in ascending id,
// layers in drawing order, outputs in node order. Layers whose node is gone are skipped.
// Locks the graph.
std::vector<SourceCandidate> source_candidates(const AppState& state);

// Creates a derived layer (hillshade, slope, ...) from a layer already on a map: the user
// assigns a source to each input, "Accept" has the kind add its nodes to the graph and
// puts a layer showing the result on the layer's map.
class DerivativeCreationWindow final : public WindowBehaviour {
public:
    // Every input starts assigned to the layer's own output; the title names the kind and
    // that layer. Does not touch the app state.
    DerivativeCreationWindow(std::shared_ptr<const DerivativeKind> kind, MapId map, const RenderLayer& layer);

    void show_contents(AppState& state) override;
    bool should_close() const override { return should_close_; }
    std::string title() const override { return title_; }
    std::uint64_t id() const override { return id_; }

    struct Input {
        std::string name;
        TileDataKind kind;
        SlotId assigned;
    };
    const std::vector<Input>& inputs() const { return inputs_; }
    MapId map() const { return map_; }

    // True when every input's assignment is among the candidates of its kind.
    bool can_accept(std::span<const SourceCandidate> candidates) const;
    // What "Accept" does: creates the derivative graph, stores it and, when the map still
    // exists, appends the new layer, named after the layer its first input is assigned to.
    // Call only when can_accept holds.
    void accept(AppState& state);

private:
    std::string title_;
    std::string source_layer_name_;
    std::vector<Input> inputs_;
    std::shared_ptr<const DerivativeKind> kind_;
    std::uint64_t id_;
    MapId map_;
    bool should_close_ = false;
};

// The "Add Derivative" submenu's entries: one per kind, each opening the window for this
// layer on this map (nothing opens while the window list is poisoned).
void add_derivative_entries(std::span<const std::shared_ptr<const DerivativeKind>> kinds,
                            Guarded<WindowList>& windows, MapId map, const RenderLayer& layer);

} // namespace quorlith

/*
 * Removes a grid and every source that reads it, directly or through other sources. It first drops
 * the grid's pyramid build tasks, then grows the set of fed sources to a fixed point over assigned
 * inputs. With that set it strips matching layers from every map and pulls out the derivative
 * graphs that touch it. The fed sources are then erased, each after its queued requests are
 * cancelled, and the pulled derivative graphs' other nodes are pruned by remove_derivative_nodes.
 * The graph lock is taken twice and is released while maps and derivative graphs are edited.
 */
#include "controllers/grid_removal.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "appstate/app_state.h"
#include "controllers/pyramids.h"
#include "util/log.h"

namespace quorlith {
namespace {
constexpr const char* kTarget = "quorlith::controllers::grid_removal";
} // namespace

void remove_grid(AppState& state, GridId id, TaskList& tasks) {
    const auto found = state.grids.find(id);
    // An unknown grid returns here, before any task is touched.
    if (found == state.grids.end()) return;
    // Dropping the task ends the tool and waits for its thread.
    std::erase_if(tasks, [&](const std::unique_ptr<BackgroundTask>& task) {
        // Only pyramid builds of this grid match; every other task stays listed.
        const auto* build = dynamic_cast<const pyramids::PyramidBuildTask*>(task.get());
        if (build == nullptr || build->grid() != id) return false;
        QLOG_INFO(kTarget, "The grid {} is removed: its pyramid build is stopped", found->second.name);
        return true;
    });
    // Read before the erase, which invalidates `found`.
    const std::optional<SourceId> node = found->second.source_id();
    state.grids.erase(found);
    // A grid without a node leaves nothing else to remove.
    if (!node) return;

    std::set<SourceId> fed{*node};
    {
        auto graph = state.compositor->graph()->lock();
        // Passes repeat until one adds nothing, so visiting order does not matter: if C reads B
        // and B reads the grid node but C comes first, C joins in the next pass.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [source_id, source] : graph->sources()) {
                if (fed.contains(source_id)) continue;
                const auto inputs = graph->get_assigned_inputs(source_id);
                // A source with no assigned inputs cannot be fed.
                if (!inputs) continue;
                if (std::any_of(inputs->begin(), inputs->end(),
                                [&](const SlotId& input) { return fed.contains(input.source_id); })) {
                    fed.insert(source_id);
                    grew = true;
                }
            }
        }
    }
    for (auto& [map_id, map] : state.maps) {
        auto& layers = map.layers;
        layers.erase(std::remove_if(layers.begin(), layers.end(),
                                    [&](const RenderLayer& layer) { return fed.contains(layer.output.source_id); }),
                     layers.end());
    }
    std::vector<DerivativeGraph> derivatives;
    for (auto it = state.derivative_graphs.begin(); it != state.derivative_graphs.end();) {
        const DerivativeGraph& derivative = it->second;
        // A derivative graph counts when its output or any of its nodes is fed.
        const bool reads_grid = fed.contains(derivative.output.source_id) ||
                                std::any_of(derivative.nodes.begin(), derivative.nodes.end(),
                                            [&](SourceId n) { return fed.contains(n); });
        if (!reads_grid) {
            ++it;
            continue;
        }
        // Moved out before the erase and kept for pruning once the fed nodes are gone.
        derivatives.push_back(std::move(it->second));
        it = state.derivative_graphs.erase(it);
    }
    {
        auto graph = state.compositor->graph()->lock();
        for (const SourceId source : fed) {
            // The render queue is locked inside the graph lock, and requests are cancelled before
            // their node leaves.
            state.compositor->render_queue()->lock()->cancel_requests_for_source(source);
            graph->sources().erase(source);
        }
    }
    // Fed nodes are already gone here and are skipped by the contains check in
    // remove_derivative_nodes.
    for (const DerivativeGraph& derivative : derivatives) remove_derivative_nodes(*state.compositor, derivative);
}

void remove_derivative_nodes(Compositor& compositor, const DerivativeGraph& derivative) {
    auto graph = compositor.graph()->lock();
    for (const SourceId node : derivative.nodes) {
        bool used = false;
        // Every source of the whole graph is scanned, not only the derivative graph's nodes; any
        // assigned input from `node` keeps it.
        for (const auto& [id, source] : graph->sources()) {
            if (id == node) continue;
            const auto inputs = graph->get_assigned_inputs(id);
            if (!inputs) continue;
            for (const SlotId& input : *inputs)
                if (input.source_id == node) used = true;
        }
        // A node already erased, for example as fed by a removed grid, is skipped.
        if (used || !graph->contains(node)) continue;
        {
            auto queue = compositor.render_queue()->lock();
            queue->cancel_requests_for_source(node);
        }
        graph->sources().erase(node);
    }
}

} // namespace quorlith

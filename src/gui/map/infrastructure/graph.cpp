/*
 * Keeps the tile-source nodes by id and answers questions that follow input assignments upstream:
 * a combined hash, the first known extent and the first known level range. Each recursive walk
 * carries a Path chain on the stack, one link per node, and throws GraphCycleError when a node
 * reappears on its own path. has_cycle_from turns that throw into a bool.
 */
#include "gui/map/infrastructure/graph.h"

#include <fmt/format.h>

#include "util/siphash.h"

namespace quorlith {

GraphCycleError::GraphCycleError(SourceId id)
    : FatalError(fmt::format("The source graph has a cycle through source {}", id.value)), source_id(id) {}

// One step of the current recursion path, linked to the step before; a repeated id means a cycle.
struct Graph::Path {
    // The constructor walks the whole chain, so each step costs its depth; for A → B → A the third
    // link finds A among its parents and throws.
    const Path* parent;
    SourceId id;
    Path(const Path* parent_step, SourceId source) : parent(parent_step), id(source) {
        for (const Path* p = parent; p; p = p->parent)
            if (p->id == id) throw GraphCycleError(id);
    }
};

SourceId Graph::add_source(std::shared_ptr<TileSource> node) {
    const SourceId id{next_id_++};
    node->set_source_id(id);
    sources_[id] = std::move(node);
    return id;
}

TileSource& Graph::get_source(SourceId id) const { return *get_source_shared(id); }

std::shared_ptr<TileSource> Graph::get_source_shared(SourceId id) const {
    auto it = sources_.find(id);
    if (it == sources_.end()) fatal(fmt::format("Source {} is not in the graph", id.value));
    return it->second;
}

std::optional<SmallVec16<SlotId>> Graph::get_assigned_inputs(SourceId id) const {
    auto it = sources_.find(id);
    if (it == sources_.end()) return std::nullopt;
    const TileSource& node = *it->second;
    SmallVec16<SlotId> out;
    // Unassigned inputs are skipped, so the result can be shorter than inputs().
    for (const SlotDescriptor& d : node.inputs())
        if (auto in = node.get_input(d.name)) out.push_back(*in);
    return out;
}

std::uint64_t Graph::get_recursive_source_hash(SourceId id) const { return hash_rec(id, nullptr); }

std::uint64_t Graph::hash_rec(SourceId id, const Path* parent) const {
    Path path(parent, id);
    const TileSource& node = get_source(id);
    SipHasher13 h;
    h.write_u64(node.source_hash());
    // The optional must outlive the loop: a range-for keeps only the dereferenced list alive.
    const auto inputs = get_assigned_inputs(id);
    // Input hashes are mixed in input order, so a change in any upstream node changes this hash. A
    // node reached along two different paths, as in a diamond, is hashed twice without counting as
    // a cycle.
    for (const SlotId& in : *inputs) h.write_u64(hash_rec(in.source_id, &path));
    return h.finish();
}

std::optional<Extent> Graph::get_recursive_extent_for_source(SourceId id) const { return extent_rec(id, nullptr); }

std::optional<Extent> Graph::extent_rec(SourceId id, const Path* parent) const {
    Path path(parent, id);
    const TileSource& node = get_source(id);
    if (auto e = node.extent()) return e;
    const auto inputs = get_assigned_inputs(id);
    for (const SlotId& in : *inputs)
        if (auto e = extent_rec(in.source_id, &path)) return e;
    return std::nullopt;
}

std::optional<LevelRange> Graph::get_recursive_level_range_for_source(SourceId id) const {
    return level_range_rec(id, nullptr);
}

std::optional<LevelRange> Graph::level_range_rec(SourceId id, const Path* parent) const {
    Path path(parent, id);
    const TileSource& node = get_source(id);
    if (auto r = node.level_range()) return r;
    const auto inputs = *get_assigned_inputs(id);
    // Direct inputs' own ranges are tried before any deeper walk: with inputs A (no range, but its
    // own input has one) and B (has one), B's range wins.
    for (const SlotId& in : inputs)
        if (auto r = get_source(in.source_id).level_range()) return r;
    for (const SlotId& in : inputs)
        if (auto r = level_range_rec(in.source_id, &path)) return r;
    return std::nullopt;
}

bool Graph::has_cycle_from(SourceId id) const {
    try {
        (void)hash_rec(id, nullptr);
        return false;
    } catch (const GraphCycleError&) {
        return true;
    }
}

} // namespace quorlith

#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "types/map_types/source_traits.h"
#include "util/fatal.h"

namespace quorlith {

// Raised when following input assignments comes back to a node already on the
// path; a hand-edited project can describe such a loop. Unhandled it is fatal.
class GraphCycleError : public FatalError {
public:
    explicit GraphCycleError(SourceId id);
    SourceId source_id;
};

// Owns every node of the tile pipeline. Used only under the compositor's lock.
class Graph {
public:
    using Sources = std::map<SourceId, std::shared_ptr<TileSource>>;

    SourceId add_source(std::shared_ptr<TileSource> node);
    // Fatal for an id not in the graph.
    TileSource& get_source(SourceId id) const;
    std::shared_ptr<TileSource> get_source_shared(SourceId id) const;
    bool contains(SourceId id) const { return sources_.contains(id); }
    // None for an id not in the graph; else the assigned inputs in input order.
    std::optional<SmallVec16<SlotId>> get_assigned_inputs(SourceId id) const;
    std::uint64_t get_recursive_source_hash(SourceId id) const;
    std::optional<Extent> get_recursive_extent_for_source(SourceId id) const;
    std::optional<LevelRange> get_recursive_level_range_for_source(SourceId id) const;
    // True when following inputs from id reaches a node twice on one path.
    bool has_cycle_from(SourceId id) const;

    // Direct access for reset, walks and the reopen-under-the-same-id case.
    Sources& sources() { return sources_; }
    const Sources& sources() const { return sources_; }
    std::uint64_t next_id() const { return next_id_; }

private:
    struct Path;
    std::uint64_t hash_rec(SourceId id, const Path* path) const;
    std::optional<Extent> extent_rec(SourceId id, const Path* path) const;
    std::optional<LevelRange> level_range_rec(SourceId id, const Path* path) const;

    Sources sources_;
    std::uint64_t next_id_ = 0;
};

} // namespace quorlith

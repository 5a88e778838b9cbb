#pragma once
#include <compare>
#include <cstdint>
#include <string>

#include "types/map_types/render_layer.h"
#include "types/map_types/source_traits.h"

namespace quorlith {

struct MapId {
    std::uint64_t value = 0;
    friend constexpr auto operator<=>(const MapId&, const MapId&) = default;
};
std::string to_debug_string(MapId id); // "MapId(7)"

// Process-wide map ids: 0, 1, 2, ...
MapId next_map_id();

// One map: its layers are drawn in list order, the first at the bottom.
struct MapInstance {
    MapId id;
    std::string name;
    bool visible = true;
    SmallVec16<RenderLayer> layers;
};

} // namespace quorlith

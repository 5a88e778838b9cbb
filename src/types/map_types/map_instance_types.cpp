/*
 * Hands out process-wide map ids from one atomic counter, and formats an id for debugging.
 */
#include "types/map_types/map_instance_types.h"

#include <atomic>

#include <fmt/format.h>

namespace quorlith {

namespace {
std::atomic<std::uint64_t> g_map_counter{0};
} // namespace

std::string to_debug_string(MapId id) { return fmt::format("MapId({})", id.value); }

// fetch_add returns the count before adding one, so the first id is 0.
MapId next_map_id() { return MapId{g_map_counter.fetch_add(1)}; }

} // namespace quorlith

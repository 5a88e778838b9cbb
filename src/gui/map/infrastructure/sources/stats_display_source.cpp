/*
 * Diagnostic node that prints the statistics of its "Floats" input into the tile at the same
 * position. compute copies the assigned input and shared state into a StatsStep. Each run of that
 * step asks the compositor for the input source's recursive hash, builds the TileKey and queries
 * the statistics under the node-wide step mutex. When the query answers, compute_statistics_tile
 * draws the text; otherwise the step hands back a copy of itself to be retried, remembering when
 * it may query next.
 */
#include "gui/map/infrastructure/sources/stats_display_source.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/sources/node_support.h"
#include "gui/map/infrastructure/sources/pixel_font.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

constexpr SlotDescriptor kInputs[] = {{"Floats", TileDataKind::Float}};
constexpr SlotDescriptor kOutputs[] = {{"Statistics", TileDataKind::Float}};

using SteadyTime = std::chrono::steady_clock::time_point;

// One statistics tile. Copyable, so that an unfinished run can hand itself back.
struct StatsStep {
    TileStatisticsQuery query;
    std::weak_ptr<const Compositor> compositor;
    std::shared_ptr<std::mutex> step_mutex;
    SlotId input;
    TileCoord tile;
    std::chrono::steady_clock::duration poll_interval;
    std::optional<SteadyTime> next_query;

    CpuResult operator()(const CancelFlag& cancel) {
        if (cancel->load()) return EmptyTile{};
        const SteadyTime now = std::chrono::steady_clock::now();
        // Too early: an unchanged copy goes back without querying, so a pass within poll_interval
        // of the last miss costs only a clock read.
        if (next_query && now < *next_query) return RetryStep{*this};
        std::uint64_t hash = 0;
        {
            // The compositor is locked only for the hash, so it is not kept alive while the query
            // runs; if it is already gone, the step ends with an empty tile.
            const auto c = compositor.lock();
            if (!c) return EmptyTile{};
            hash = c->get_recursive_source_hash(input.source_id);
        }
        const TileKey key{hash, input, tile.level, tile.x, tile.y};
        {
            std::lock_guard lock(*step_mutex);
            if (auto stats = query(key)) return compute_statistics_tile(*stats);
        }
        // This is set before RetryStep copies *this, so the handed-back step carries the deadline;
        // with the default 100 ms, a miss at time t waits until t + 100 ms.
        next_query = now + poll_interval;
        return RetryStep{*this};
    }
};

// Always three decimals, e.g. 1.23456 gives "1.235" and 2 gives "2.000".
std::string three_decimals(double v) { return fmt::format("{:.3f}", v); }

} // namespace

TileData compute_statistics_tile(const DisplayedStatistics& stats) {
    TileData out = TileData::filled(0.0f);
    auto values = out.floats();
    // Row 0 (the first 256 values) becomes the line; the row reversal below moves it to row 255.
    for (std::size_t c = 0; c < 256; ++c) values[c] = 1.0f;
    if (stats.has_histogram) {
        const double n = static_cast<double>(stats.count);
        // E.g. values 1, 2, 3: n 3, sum 6, sum of squares 14, mean 2, deviation sqrt(14/3 - 4) ≈
        // 0.816.
        const double mean = stats.sum / n;
        // Rounding can leave a tiny negative variance for constant tiles.
        const double std_dev = std::sqrt(std::max(stats.sum_of_squares / n - mean * mean, 0.0));
        pixel_font::draw_text(
            "Range: " + three_decimals(stats.min) + " .. " + three_decimals(stats.max), 2, values);
        pixel_font::draw_text("Mean: " + three_decimals(mean) + ", Std " + three_decimals(std_dev), 12, values);
        pixel_font::draw_text("Valid: " + std::to_string(stats.count) + " samples", 22, values);
        pixel_font::draw_text("Bin counts range from " + std::to_string(stats.min_bin_count) + " to " +
                                  std::to_string(stats.max_bin_count),
                              32, values);
    }
    // Swaps row r with row 255 - r for r below 128, so each of the 256 rows moves exactly once: 0
    // with 255, down to 127 with 128.
    for (std::size_t r = 0; r < 128; ++r)
        std::swap_ranges(values.begin() + static_cast<std::ptrdiff_t>(r * 256),
                         values.begin() + static_cast<std::ptrdiff_t>(r * 256 + 256),
                         values.begin() + static_cast<std::ptrdiff_t>((255 - r) * 256));
    return out;
}

StatsDisplaySource::StatsDisplaySource(TileStatisticsQuery query, std::weak_ptr<const Compositor> compositor,
                                       std::chrono::steady_clock::duration poll_interval)
    : query_(std::move(query)), compositor_(std::move(compositor)), poll_interval_(poll_interval) {}

void StatsDisplaySource::set_source_id(SourceId id) { *id_.lock() = id; }
SourceId StatsDisplaySource::source_id() const { return *id_.lock(); }

std::span<const SlotDescriptor> StatsDisplaySource::inputs() const { return kInputs; }
std::span<const SlotDescriptor> StatsDisplaySource::outputs() const { return kOutputs; }

// Only index 0 exists; the slot is rebuilt from the stored id on each call, so it follows later
// set_source_id calls.
std::optional<SlotId> StatsDisplaySource::output_slot(std::size_t index) const {
    if (index != 0) return std::nullopt;
    return SlotId{source_id(), kOutputs[0].name, kOutputs[0].kind};
}

std::optional<SlotId> StatsDisplaySource::input_slot(std::size_t index) const {
    if (index != 0) return std::nullopt;
    return SlotId{source_id(), kInputs[0].name, kInputs[0].kind};
}

void StatsDisplaySource::compute(const TileRequest& request, ComputeSteps& steps) const {
    std::optional<SlotId> input = *input_.lock();
    if (!input) fatal("No input assigned");
    // next_query starts empty, so the first run queries at once; query_ and the step mutex are
    // shared by every step of this node, and the compositor stays weak.
    steps.emplace_back(CpuStep{StatsStep{query_, compositor_, step_mutex_, *input, request.coord(), poll_interval_, {}}});
}

void StatsDisplaySource::set_input(std::string_view input, const SlotId& upstream) {
    // Names other than "Floats" are ignored.
    if (input == "Floats") *input_.lock() = upstream;
}

std::optional<SlotId> StatsDisplaySource::get_input(std::string_view input) const {
    if (input != "Floats") return std::nullopt;
    return *input_.lock();
}

// Only the input assignment is hashed; the query, compositor and poll interval leave the hash
// unchanged.
std::uint64_t StatsDisplaySource::source_hash() const {
    SipHasher13 hasher;
    hash_input_assignment(hasher, *input_.lock());
    return hasher.finish();
}

} // namespace quorlith

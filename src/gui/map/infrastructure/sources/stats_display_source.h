#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "types/map_types/source_traits.h"
#include "util/guarded.h"

namespace quorlith {

class Compositor;

// What the statistics display prints of one tile's statistics.
struct DisplayedStatistics {
    std::uint64_t count = 0;
    float min = 0.0f;
    float max = 0.0f;
    // Double: over 65,536 elevations a float sum of squares keeps no digit of a small
    // spread, and mean and deviation are derived from these two.
    double sum = 0.0;
    double sum_of_squares = 0.0;
    std::uint64_t min_bin_count = 0;
    std::uint64_t max_bin_count = 0;
    bool has_histogram = false; // false: the tile holds no finite value
};

// Answers the statistics of one tile, or none while they are not available yet
// (it may start whatever fetches them). Runs on render pool threads and must not
// wait; a statistics store it cannot lock (poisoned) counts as none.
using TileStatisticsQuery = std::function<std::optional<DisplayedStatistics>(const TileKey&)>;

// The query over a statistics store shaped like MapStatistics, whose
// get_stats_for_tile(key, tiles) answers null while the tile's values are not
// there, else a pointer to optional statistics (none: no finite value). The store
// is locked for the one call; a poisoned store counts as "not yet".
template <typename Statistics, typename Tiles>
TileStatisticsQuery make_statistics_query(SharedGuarded<Statistics> statistics, std::shared_ptr<Tiles> tiles) {
    return [statistics = std::move(statistics), tiles = std::move(tiles)](const TileKey& key)
               -> std::optional<DisplayedStatistics> {
        std::optional<typename Guarded<Statistics>::Guard> locked;
        try {
            locked.emplace(statistics->lock());
        } catch (const FatalError&) {
            return std::nullopt;
        }
        const auto* found = (*locked)->get_stats_for_tile(key, *tiles);
        if (!found) return std::nullopt;
        DisplayedStatistics out;
        if (const auto& s = *found) {
            out.count = s->count;
            out.min = s->min;
            out.max = s->max;
            out.sum = static_cast<double>(s->sum);
            out.sum_of_squares = static_cast<double>(s->sum_of_squares);
            out.min_bin_count = s->min_bin_count;
            out.max_bin_count = s->max_bin_count;
            out.has_histogram = true;
        }
        return out;
    };
}

// The display tile: a line along row 0, four lines of text when the statistics
// have a histogram, rows then reversed so the text reads upright in map y.
TileData compute_statistics_tile(const DisplayedStatistics& stats);

// Diagnostic overlay writing the statistics of each tile of its "Floats" input
// into the same tile position.
//
// Its CPU step never waits for the statistics: without them it ends at once and
// asks the render queue to run it again on a later pass (at most once per
// poll_interval), so a one-thread pool still runs the steps that produce them.
class StatsDisplaySource final : public TileSource {
public:
    static constexpr std::chrono::milliseconds kPollInterval{100};

    // The compositor is held weakly: it owns the graph that owns this node.
    StatsDisplaySource(TileStatisticsQuery query, std::weak_ptr<const Compositor> compositor,
                       std::chrono::steady_clock::duration poll_interval = kPollInterval);

    std::string_view name() const override { return "Statistics"; }
    // Replaces the id every time.
    void set_source_id(SourceId id) override;
    // The stored id, without a check.
    SourceId source_id() const override;
    std::span<const SlotDescriptor> inputs() const override;
    std::span<const SlotDescriptor> outputs() const override;
    std::optional<SlotId> output_slot(std::size_t index) const override;
    std::optional<SlotId> input_slot(std::size_t index) const override;
    // Fatal "No input assigned" without an input.
    void compute(const TileRequest& request, ComputeSteps& steps) const override;
    void set_input(std::string_view input, const SlotId& upstream) override;
    std::optional<SlotId> get_input(std::string_view input) const override;
    std::uint64_t source_hash() const override;

private:
    TileStatisticsQuery query_;
    std::weak_ptr<const Compositor> compositor_;
    std::chrono::steady_clock::duration poll_interval_;
    // Serialises the steps of this node; holds nothing, so it cannot be left inconsistent.
    std::shared_ptr<std::mutex> step_mutex_ = std::make_shared<std::mutex>();
    mutable Guarded<SourceId> id_;
    mutable Guarded<std::optional<SlotId>> input_;
};

} // namespace quorlith

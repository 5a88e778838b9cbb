/*
 * Samples the built-in 256 x 256 height picture into tiles. compute_logo_tile first rejects tiles
 * outside the extent, then places each tile pixel centre in map units and reads the picture
 * bilinearly, flipping rows because the picture's row 0 is its top edge. The source's compute
 * queues that work as a CPU step that owns copies of the extent and tile coordinate.
 */
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <array>

namespace quorlith {
namespace {

constexpr std::uint8_t kLogoHeights[] = {
#include "gui/map/infrastructure/sources/quorlith_logo_heights.inc"
};
static_assert(sizeof kLogoHeights == 65536);

} // namespace

std::span<const std::uint8_t, 65536> quorlith_logo_heights() { return kLogoHeights; }

std::optional<TileData> compute_logo_tile(const Extent& extent, TileCoord tile) {
    // Tile width in map units. Example: level 0 is 256, so one tile holds the whole picture; level
    // -1 is 128.
    const double t = std::pow(2.0, static_cast<double>(tile.level)) * 256.0;
    const double x0 = tile.x * t, y0 = tile.y * t;
    // Strict comparisons: a tile that only touches the extent's edge counts as not overlapping.
    const bool overlaps = extent.min_x < x0 + t && x0 < extent.max_x && extent.min_y < y0 + t && y0 < extent.max_y;
    if (!overlaps) return std::nullopt;

    const auto heights = quorlith_logo_heights();
    auto h = [&](int row, int col) { return static_cast<float>(heights[static_cast<std::size_t>(row) * 256 + col]) / 256.0f; };
    TileData out = TileData::nan();
    auto values = out.floats();
    for (int j = 0; j < 256; ++j) {
        for (int i = 0; i < 256; ++i) {
            const float px = static_cast<float>(x0 + (i + 0.5) * t / 256.0);
            const float py = static_cast<float>(y0 + (j + 0.5) * t / 256.0);
            // Written as a negated test so NaN positions are skipped too; those pixels keep the
            // NaN fill.
            if (!(px >= 0.0f && px < 256.0f && py >= 0.0f && py < 256.0f)) continue;
            // Picture rows count down from its top edge.
            const float u = px, v = 256.0f - py;
            const int fu = static_cast<int>(std::floor(u)), fv = static_cast<int>(std::floor(v));
            // Clamping keeps c1 and r1 within 255. Example: u = 255.3 gives c0 = c1 = 255,
            // repeating the last column; u = 100.5 gives 100 and 101.
            const int c0 = std::min(fu, 255), c1 = std::min(fu, 254) + 1;
            const int r0 = std::min(fv, 255), r1 = std::min(fv, 254) + 1;
            // u and v are never negative here, so trunc equals floor and a, b are the fractions
            // within the cell.
            const float a = u - std::trunc(u), b = v - std::trunc(v);
            values[static_cast<std::size_t>(j) * 256 + i] =
                (1 - b) * ((1 - a) * h(r0, c0) + a * h(r0, c1)) + b * ((1 - a) * h(r1, c0) + a * h(r1, c1));
        }
    }
    return out;
}

void QuorlithLogoSource::compute(const TileRequest& request, ComputeSteps& steps) const {
    steps.emplace_back(CpuStep{[extent = extent_, tile = request.coord()](const CancelFlag&) -> CpuResult {
        // A tile outside the extent becomes an EmptyTile rather than a NaN tile.
        if (auto data = compute_logo_tile(extent, tile)) return std::move(*data);
        return EmptyTile{};
    }});
}

} // namespace quorlith

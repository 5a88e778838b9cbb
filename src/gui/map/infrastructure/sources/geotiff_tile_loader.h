#pragma once
// The load step of a GeoTIFF grid: one tile of the project pyramid from the
// grid's pixels, independent of how the pixels are read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "gui/map/infrastructure/sampling.h"
#include "gui/map/infrastructure/sources/geotiff_georef.h"
#include "types/map_types/project_projection.h"
#include "types/map_types/source_traits.h"
#include "util/guarded.h"

namespace quorlith {

enum class ChannelLayout : std::uint8_t { Float = 0, Rgb = 1, Rgba = 2 };

using SharedValueRange = std::shared_ptr<Guarded<std::optional<ValueRange>>>;

// Reads windows of one level (the full-resolution image or one overview).
class LevelReader {
public:
    virtual ~LevelReader() = default;
    // Row-major, window.w pixels per row. Error: its text.
    virtual std::optional<std::string> read_f32(const sampling::Window& window, std::span<float> out) = 0;
    // Red, green, blue, alpha bytes per pixel.
    virtual std::optional<std::string> read_rgba(const sampling::Window& window, std::span<std::uint8_t> out) = 0;
};

// The grid's levels as one load step sees them.
class GridReader {
public:
    virtual ~GridReader() = default;
    // Size of an entry of the overview list; none when this reader cannot read it.
    virtual std::optional<RasterSize> overview_size(std::size_t overview) = 0;
    // none: the full-resolution image; else an index into the overview list.
    virtual std::variant<std::unique_ptr<LevelReader>, std::string> open_level(std::optional<std::size_t> overview) = 0;
};

// What a load step captures of its source.
struct TileLoadParams {
    MapProjectionHandle grid_projection;
    ProjectProjection project;
    Matrix4 model_to_pixel{};
    RasterSize size;
    Extent extent;
    std::size_t overview_count = 0;
    ChannelLayout layout = ChannelLayout::Float;
    SharedValueRange value_range;
    // Pixels between window starts; a window adds one pixel on each side.
    std::uint64_t window_step = 510;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

inline constexpr char kGeoTiffLogTarget[] = "quorlith::gui::map::infrastructure::sources::geotiff_source";

// The tile at (level, x, y), no tile when nothing of the grid shows in it, or the
// text of a failed read. Opens no level for a tile outside the extent.
CpuResult load_tile(const TileLoadParams& params, TileCoord tile, GridReader& reader, const CancelFlag& cancel);

// Grid pixel positions (column, row; pixel k spans [k, k + 1)) of the 65,536
// samples of the tile whose lower corner is (x0, y0), in sample order. Where the
// mapping is smooth, positions between exactly projected ones are interpolated
// (within 1e-4 pixels); a NaN position means the point has no grid position.
void sample_pixel_positions(const TileLoadParams& params, double x0, double y0, double size, std::vector<double>& px,
                            std::vector<double>& py);

// The windows that cover every pixel pair of the samples' range in a level of
// size level_size: columns and rows advance by step, each window reaching one
// pixel further on both sides (at most step + 2 across). Windows are made one at
// a time, so a zoomed-out tile over a huge grid costs no memory for its plan.
class WindowPlan {
public:
    WindowPlan(const PixelWindow& pixels, double sx, double sy, RasterSize level_size, std::uint64_t step);
    std::uint64_t rows() const { return rows_.count; }
    std::uint64_t columns() const { return columns_.count; }
    // rows() x columns(), saturating.
    std::uint64_t count() const;
    sampling::Window at(std::uint64_t row, std::uint64_t column) const;

private:
    struct Axis {
        std::uint64_t first = 0, last = 0, size = 0, step = 1, count = 1;
        std::pair<std::uint64_t, std::uint64_t> span(std::uint64_t k) const;
    };
    Axis rows_, columns_;
};

// Every window of the plan, rows outer.
std::vector<sampling::Window> plan_windows(const PixelWindow& pixels, double sx, double sy, RasterSize level_size,
                                           std::uint64_t step);

} // namespace quorlith

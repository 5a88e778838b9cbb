/*
 * Loads one map tile from a GeoTIFF grid: it maps every sample of the tile to a grid pixel
 * position, picks the full-resolution image or an overview, splits the pixel range it needs into
 * read windows and resamples each window into the tile. sample_pixel_positions projects a sparse
 * lattice and interpolates the cells that are smooth enough. WindowPlan cuts the clamped pixel
 * range of each axis into steps with a one-pixel margin. load_tile drives both through a
 * GridReader and the LevelReader it opens. Float tiles also widen the shared value range in
 * TileLoadParams, under its lock.
 */
#include "gui/map/infrastructure/sources/geotiff_tile_loader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "util/log.h"
#include "util/numbers.h"

namespace quorlith {
namespace {

// Each time this many seconds pass since the last warning, a slow tile logs another; the running
// total is only updated at these warnings.
constexpr double kSlowTileSeconds = 15.0;
// More read windows than this for one tile are logged as a warning, but the tile is still loaded.
constexpr std::size_t kWindowsBeforeWarning = 64;
// The largest window load_tile reads at once, 262,144 pixels; a bigger one ends the tile with a
// StepError.
constexpr std::size_t kMaxWindowPixels = 512 * 512;

// Pixel indices [first, last] a range of positions needs in a level: the pairs
// around each position's pixel centre, clamped to the image.
std::pair<std::uint64_t, std::uint64_t> needed_pixels(double lo, double hi, double scale, std::uint64_t size) {
    // saturating_cast keeps huge positions from overflowing; anything at or below zero becomes 0
    // and anything above becomes size - 1, so size must be at least 1.
    auto clamp_index = [size](double f) -> std::uint64_t {
        const auto i = saturating_cast<std::int64_t>(f);
        if (i <= 0) return 0;
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(i), size - 1);
    };
    // Example: lo = 10.2, hi = 20.0, scale = 0.5 gives floor(4.6) = 4 and floor(9.5) + 1 = 10, the
    // pixels whose centres bracket both ends, so bilinear resampling has both neighbours.
    return {clamp_index(std::floor(lo * scale - 0.5)), clamp_index(std::floor(hi * scale - 0.5) + 1.0)};
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Grid pixel positions (column, row) of map points (project map coordinates).
void to_pixels(const TileLoadParams& params, std::vector<double>& x, std::vector<double>& y) {
    // Positions arrive relative to the project origin and are made absolute before projecting.
    for (auto& v : x) v += params.project.origin.x;
    for (auto& v : y) v += params.project.origin.y;
    // A grid in the project's own projection needs no round trip through PROJ.
    if (params.grid_projection != params.project.projection &&
        params.grid_projection->definition() != params.project.projection->definition()) {
        // Map coordinates go to longitude/latitude in degrees, are turned into radians, and then
        // into the grid's projected coordinates.
        params.project.projection->to_lon_lat_degrees(x, y);
        for (auto& v : x) v *= kDegreesToRadians;
        for (auto& v : y) v *= kDegreesToRadians;
        params.grid_projection->from_lon_lat_radians(x, y);
    }
    // The affine model_to_pixel maps grid coordinates to pixels; its y result is negated to give
    // the row.
    for (std::size_t k = 0; k < x.size(); ++k) {
        const Point2 p = apply(params.model_to_pixel, x[k], y[k]);
        x[k] = p.x;
        y[k] = -p.y;
    }
}

} // namespace

void sample_pixel_positions(const TileLoadParams& params, double x0, double y0, double size, std::vector<double>& px,
                            std::vector<double>& py) {
    // Exact positions on a 17 x 17 lattice of every 16th sample and at the centre
    // of each 16 x 16 cell; a cell whose centre the lattice predicts within
    // kInterpolationTolerance pixels is interpolated, any other cell is projected
    // sample by sample. Two or three PROJ calls per tile instead of 65,536 points.
    constexpr int kCell = 16, kCells = kTileSize / kCell, kNodes = kCells + 1;
    constexpr double kInterpolationTolerance = 1e-4;
    // Map units per tile sample: the tile spans size units over 256 samples.
    const double step = size / 256.0;
    std::vector<double> x, y;
    x.reserve(kNodes * kNodes + kCells * kCells);
    y.reserve(x.capacity());
    // Nodes sit at the centres of samples 0, 16, ..., 256 on each axis; the last node lies one
    // sample past the tile so the last cell still has its far corners.
    for (int r = 0; r < kNodes; ++r)
        for (int c = 0; c < kNodes; ++c) {
            x.push_back(x0 + (c * kCell + 0.5) * step);
            y.push_back(y0 + (r * kCell + 0.5) * step);
        }
    // The cell centres follow all nodes, at index kNodes * kNodes + r * kCells + c, which the
    // centre index below relies on.
    for (int r = 0; r < kCells; ++r)
        for (int c = 0; c < kCells; ++c) {
            x.push_back(x0 + (c * kCell + kCell / 2 + 0.5) * step);
            y.push_back(y0 + (r * kCell + kCell / 2 + 0.5) * step);
        }
    // One projection pass covers all 289 nodes and 256 cell centres.
    to_pixels(params, x, y);

    px.assign(kTileSamples, 0.0);
    py.assign(kTileSamples, 0.0);
    std::vector<std::uint32_t> exact;
    for (int r = 0; r < kCells; ++r) {
        for (int c = 0; c < kCells; ++c) {
            const std::size_t n00 = static_cast<std::size_t>(r) * kNodes + c, n01 = n00 + 1, n10 = n00 + kNodes,
                              n11 = n10 + 1;
            const std::size_t centre = kNodes * kNodes + static_cast<std::size_t>(r) * kCells + c;
            // The bilinear prediction at a cell centre (u = v = 0.5, sample offset 8) is the mean
            // of the four corners; the projected centre is compared with it.
            const double cx = 0.25 * (x[n00] + x[n01] + x[n10] + x[n11]);
            const double cy = 0.25 * (y[n00] + y[n01] + y[n10] + y[n11]);
            const bool smooth = std::abs(cx - x[centre]) <= kInterpolationTolerance &&
                                std::abs(cy - y[centre]) <= kInterpolationTolerance;
            for (int j = 0; j < kCell; ++j) {
                const double v = static_cast<double>(j) / kCell;
                for (int i = 0; i < kCell; ++i) {
                    // k indexes the tile row-major: sample row r * 16 + j, column c * 16 + i.
                    const auto k = static_cast<std::uint32_t>((r * kCell + j) * kTileSize + c * kCell + i);
                    if (!smooth) {
                        exact.push_back(k);
                        continue;
                    }
                    const double u = static_cast<double>(i) / kCell;
                    // Bilinear blend of the four corner nodes with u and v in [0, 15/16], so every
                    // sample stays inside its own cell.
                    px[k] = (1 - v) * ((1 - u) * x[n00] + u * x[n01]) + v * ((1 - u) * x[n10] + u * x[n11]);
                    py[k] = (1 - v) * ((1 - u) * y[n00] + u * y[n01]) + v * ((1 - u) * y[n10] + u * y[n11]);
                }
            }
        }
    }
    // When every cell was smooth, the second projection pass is skipped.
    if (exact.empty()) return;
    x.resize(exact.size());
    y.resize(exact.size());
    for (std::size_t n = 0; n < exact.size(); ++n) {
        // The exact samples' map positions are rebuilt from their row-major indices, reusing x and
        // y.
        x[n] = x0 + (exact[n] % kTileSize + 0.5) * step;
        y[n] = y0 + (exact[n] / kTileSize + 0.5) * step;
    }
    to_pixels(params, x, y);
    for (std::size_t n = 0; n < exact.size(); ++n) {
        px[exact[n]] = x[n];
        py[exact[n]] = y[n];
    }
}


// A step of 0 is treated as 1.
WindowPlan::WindowPlan(const PixelWindow& pixels, double sx, double sy, RasterSize level_size, std::uint64_t step) {
    auto axis = [step](std::pair<std::uint64_t, std::uint64_t> range, std::uint64_t size) {
        Axis a;
        a.first = range.first;
        a.last = range.second;
        a.size = size;
        a.step = std::max<std::uint64_t>(step, 1);
        // Windows per axis: ceil((last - first) / step), at least one, so a single-pixel range
        // still gets a window. Example: first 4, last 10, step 4 gives (6 + 3) / 4 = 2.
        a.count = std::max<std::uint64_t>(1, (a.last - a.first + a.step - 1) / a.step);
        return a;
    };
    columns_ = axis(needed_pixels(pixels.min_column, pixels.max_column, sx, level_size.width), level_size.width);
    rows_ = axis(needed_pixels(pixels.min_row, pixels.max_row, sy, level_size.height), level_size.height);
}

// Half-open pixel range of window k, widened by one pixel before its start and one past its end,
// clamped to the level. With first 4, last 10, step 4: k = 0 gives [3, 9) and k = 1 gives [7, 11),
// so neighbouring windows overlap by two pixels.
std::pair<std::uint64_t, std::uint64_t> WindowPlan::Axis::span(std::uint64_t k) const {
    const std::uint64_t start = first + step * k;
    const std::uint64_t begin = start == 0 ? 0 : start - 1;
    const std::uint64_t end = std::min(std::min(last, start + step) + 1, size);
    return {begin, end};
}

std::uint64_t WindowPlan::count() const {
    // Saturates at the uint64 maximum instead of wrapping; columns_.count is at least one, so the
    // division is defined.
    if (rows_.count > std::numeric_limits<std::uint64_t>::max() / columns_.count)
        return std::numeric_limits<std::uint64_t>::max();
    return rows_.count * columns_.count;
}

sampling::Window WindowPlan::at(std::uint64_t row, std::uint64_t column) const {
    const auto [r0, r1] = rows_.span(row);
    const auto [c0, c1] = columns_.span(column);
    // The window is (column, row, width, height).
    return {c0, r0, c1 - c0, r1 - r0};
}

// Lists all windows of the plan row by row; load_tile walks the same plan index by index without
// building this list.
std::vector<sampling::Window> plan_windows(const PixelWindow& pixels, double sx, double sy, RasterSize level_size,
                                           std::uint64_t step) {
    const WindowPlan plan(pixels, sx, sy, level_size, step);
    std::vector<sampling::Window> windows;
    for (std::uint64_t r = 0; r < plan.rows(); ++r)
        for (std::uint64_t c = 0; c < plan.columns(); ++c) windows.push_back(plan.at(r, c));
    return windows;
}

CpuResult load_tile(const TileLoadParams& params, TileCoord tile, GridReader& reader, const CancelFlag& cancel) {
    const auto t0 = params.now();
    auto checkpoint = t0;
    double total = 0.0;

    // A tile covers 256 * 2^level map units on each side; tile (x, y) starts at (x * size, y *
    // size).
    const double size = 256.0 * std::ldexp(1.0, tile.level);
    const double x0 = tile.x * size, x1 = (tile.x + 1.0) * size;
    const double y0 = tile.y * size, y1 = (tile.y + 1.0) * size;
    const Extent& ext = params.extent;
    // Tiles that do not overlap the extent are empty without any read; a NaN extent fails every
    // comparison and lands here too.
    if (!(ext.max_x > x0 && x1 > ext.min_x && ext.max_y > y0 && y1 > ext.min_y)) return EmptyTile{};
    // A zero-sized grid or window step is reported as an error rather than an empty tile.
    if (params.size.width == 0 || params.size.height == 0 || params.window_step == 0)
        return StepError{"empty grid"};

    std::vector<double> px, py;
    sample_pixel_positions(params, x0, y0, size, px, py);

    const double width = static_cast<double>(params.size.width);
    const double height = static_cast<double>(params.size.height);
    std::vector<std::uint32_t> inside;
    inside.reserve(kTileSamples);
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    PixelWindow window{kNan, kNan, kNan, kNan};
    for (int j = 0; j < kTileSize; ++j) {
        const double my = y0 + (j + 0.5) * size / 256.0;
        for (int i = 0; i < kTileSize; ++i) {
            const std::size_t k = static_cast<std::size_t>(j) * kTileSize + i;
            const double mx = x0 + (i + 0.5) * size / 256.0;
            // A sample must lie inside the map extent and its pixel position inside the
            // full-resolution grid; samples failing either keep the value TileData::nan() gave
            // them.
            if (!(mx >= ext.min_x && mx <= ext.max_x && my >= ext.min_y && my <= ext.max_y)) continue;
            if (!(px[k] >= 0.0 && px[k] < width && py[k] >= 0.0 && py[k] < height)) continue;
            inside.push_back(static_cast<std::uint32_t>(k));
            // fmin and fmax return the other operand when one is NaN, so the first sample inside
            // replaces the NaN start values.
            window.min_column = std::fmin(window.min_column, px[k]);
            window.max_column = std::fmax(window.max_column, px[k]);
            window.min_row = std::fmin(window.min_row, py[k]);
            window.max_row = std::fmax(window.max_row, py[k]);
        }
    }
    if (inside.empty()) return EmptyTile{};

    std::vector<std::optional<RasterSize>> overviews(params.overview_count);
    for (std::size_t i = 0; i < overviews.size(); ++i) overviews[i] = reader.overview_size(i);
    // window is in full-resolution pixels; choose_directory returns an overview index, or nothing
    // for the full-resolution image.
    const auto chosen = choose_directory(window, params.size, overviews);
    const RasterSize level = chosen ? *overviews[*chosen] : params.size;
    if (level.width == 0 || level.height == 0) return StepError{"empty overview"};
    // Scale from full-resolution pixels to the chosen level's pixels, e.g. a 1000-wide grid with a
    // 250-wide overview gives 0.25.
    const double sx = static_cast<double>(level.width) / width;
    const double sy = static_cast<double>(level.height) / height;

    auto opened = reader.open_level(chosen);
    if (auto* error = std::get_if<std::string>(&opened)) return StepError{*error};
    LevelReader& level_reader = *std::get<std::unique_ptr<LevelReader>>(opened);

    // Each placement is built where it is kept: push_back of the returned value copied it with a
    // string instruction whose start-up cost was a tenth of a full-resolution tile's time.
    auto placements = std::make_unique_for_overwrite<sampling::Placement[]>(inside.size());
    for (std::size_t n = 0; n < inside.size(); ++n)
        ::new (static_cast<void*>(&placements[n]))
            sampling::Placement(sampling::place(px[inside[n]] * sx, py[inside[n]] * sy, level.width, level.height));

    // The plan uses the same full-resolution window and scales as the placements, so its pixel
    // ranges bracket every placed position.
    const WindowPlan plan(window, sx, sy, level, params.window_step);
    if (plan.count() > kWindowsBeforeWarning)
        QLOG_WARN(kGeoTiffLogTarget, "Tiff loading: Too many chunks ({})!", plan.count());

    const bool is_float = params.layout == ChannelLayout::Float;
    TileData out = TileData::nan();
    std::vector<float> float_buffer;
    std::vector<std::uint8_t> rgba_buffer;
    // Windows run row-major, and every window's resampled samples are collected into the same out.
    for (std::uint64_t k = 0; k < plan.count(); ++k) {
        const sampling::Window w = plan.at(k / plan.columns(), k % plan.columns());
        const auto now = params.now();
        // Elapsed time is checked before every window; total grows only once 15 seconds have
        // passed since the last checkpoint, e.g. a warning at 16 s, then the next no earlier than
        // 31 s.
        if (seconds(now - checkpoint) >= kSlowTileSeconds) {
            total += seconds(now - checkpoint);
            checkpoint = now;
            QLOG_WARN(kGeoTiffLogTarget, "Tiff loading takes a long time: {:.1f}s for one tile.", total);
        }
        // A cancelled tile returns empty, not an error, and drops what earlier windows wrote.
        if (cancel && cancel->load()) {
            if (total > kSlowTileSeconds) QLOG_WARN(kGeoTiffLogTarget, "Tiff tile loading aborted after {:.1f}s.", total);
            return EmptyTile{};
        }
        const std::size_t pixels = static_cast<std::size_t>(w.w * w.h);
        if (pixels > kMaxWindowPixels) return StepError{"window too large"};
        if (is_float) {
            // The buffer starts as NaN, so pixels the reader leaves unwritten resample as no data.
            float_buffer.assign(pixels, std::numeric_limits<float>::quiet_NaN());
            if (auto error = level_reader.read_f32(w, float_buffer)) return StepError{*error};
            sampling::resample_f32({placements.get(), inside.size()}, inside, w, float_buffer, out);
        } else {
            rgba_buffer.assign(pixels * 4, 0);
            if (auto error = level_reader.read_rgba(w, rgba_buffer)) return StepError{*error};
            if (params.layout == ChannelLayout::Rgb)
                for (std::size_t i = 3; i < rgba_buffer.size(); i += 4) rgba_buffer[i] = 255;
            sampling::resample_rgba({placements.get(), inside.size()}, inside, w, rgba_buffer, out);
        }
    }

    if (is_float) {
        float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
        bool any = false;
        for (const float v : out.floats()) {
            // NaN marks no data; an infinity counts as data but is left out of lo and hi.
            any = any || !std::isnan(v);
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // A tile holding only NaN is reported as empty.
        if (!any) return EmptyTile{};
        // lo > hi when every value is infinite, and the shared range is then left alone; a
        // poisoned range is not updated either.
        if (lo <= hi && params.value_range && !params.value_range->is_poisoned()) {
            auto range = params.value_range->lock();
            // The first tile sets the range; later tiles widen it, and a NaN bound is replaced
            // outright.
            if (!*range) {
                *range = ValueRange{lo, hi};
            } else {
                (*range)->min = std::isnan((*range)->min) ? lo : std::min((*range)->min, lo);
                (*range)->max = std::isnan((*range)->max) ? hi : std::max((*range)->max, hi);
            }
        }
    } else {
        bool any = false;
        // A tile is empty unless the low byte of some sample's word is non-zero.
        for (std::size_t i = 0; i < kTileSamples && !any; ++i) any = (out.word(i) & 0xFFu) != 0;
        if (!any) return EmptyTile{};
        sampling::fill_transparent_colours(out);
    }

    // The final report only follows a tile that already warned; it adds the time since the last
    // checkpoint.
    if (total > kSlowTileSeconds) {
        total += seconds(params.now() - checkpoint);
        QLOG_WARN(kGeoTiffLogTarget, "Tiff tile completed in {:.1f}s.", total);
    }
    return out;
}

} // namespace quorlith

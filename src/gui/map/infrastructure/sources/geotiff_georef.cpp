/*
 * Turns a GeoTIFF image's georeferencing tags into a column-order 4 x 4 pixel-to-model matrix, and
 * derives from it the image's box in project map coordinates, the tile levels that suit it,
 * whether its overviews form a full pyramid and which overview to read for a tile window.
 * pixel_to_model builds the matrix and refuses one whose determinant is exactly zero, so a later
 * inverse of it always has a value. border_extent sends the border's pixel corners through that
 * matrix, the grid's projection and the project's projection. The level, pyramid and directory
 * helpers work only on sizes and extents and share no state.
 */
#include "gui/map/infrastructure/sources/geotiff_georef.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/numbers.h"

namespace quorlith {
namespace {

// Cofactors of the 4 x 4 matrix (the layout is symmetric in rows and columns).
Matrix4 adjugate(const Matrix4& m) {
    Matrix4 inv{};
    // Each entry is a signed 3 x 3 minor of m, so inv times m is det(m) times the identity;
    // determinant and inverse both build on this.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    return inv;
}

} // namespace

// Multiplies m's first column (m[0..3]) by inv's first row (entries 0, 4, 8, 12), which is element
// (0, 0) of inv times m; all sixteen cofactors are computed though only four are read.
double determinant(const Matrix4& m) {
    const Matrix4 adj = adjugate(m);
    return m[0] * adj[0] + m[1] * adj[4] + m[2] * adj[8] + m[3] * adj[12];
}

std::optional<Matrix4> inverse(const Matrix4& m) {
    Matrix4 adj = adjugate(m);
    const double det = m[0] * adj[0] + m[1] * adj[4] + m[2] * adj[8] + m[3] * adj[12];
    // Only an exact zero is refused; a nearly singular matrix still inverts, with very large
    // entries.
    if (det == 0.0) return std::nullopt;
    // Dividing each cofactor by the determinant turns the cofactor matrix into the inverse.
    for (auto& v : adj) v /= det;
    return adj;
}

Point2 apply(const Matrix4& m, double a, double b) {
    // Column 0 scales a, column 1 scales b and column 3 translates; z is 0, so column 2 drops out.
    // E.g. the identity with m[12] = 10 maps (2, 3) to (12, 3).
    return {m[0] * a + m[4] * b + m[12], m[1] * a + m[5] * b + m[13]};
}

std::variant<Matrix4, std::string> pixel_to_model(const GeoTransformTags& tags) {
    Matrix4 m{};
    // When both forms are present the tie point and pixel scale win over the transformation tag.
    if (tags.tiepoint.size() >= 6 && tags.pixel_scale.size() >= 3) {
        const double i = tags.tiepoint[0], j = tags.tiepoint[1], k = tags.tiepoint[2];
        const double x = tags.tiepoint[3], y = tags.tiepoint[4], z = tags.tiepoint[5];
        const double sx = tags.pixel_scale[0], sy = tags.pixel_scale[1];
        // A z scale of 0 would make the determinant 0, so it is replaced by 1.
        const double sz = tags.pixel_scale[2] == 0.0 ? 1.0 : tags.pixel_scale[2];
        // The row comes in negated, so a positive sy lowers y as rows grow. E.g. tie (0, 0, 0,
        // 500000, 4000000, 0) with scale (10, 10, 0): column 3, row 2 gives x = 500000 + 30, y =
        // 4000000 - 20.
        m = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, x - i * sx, y + j * sy, z - k * sz, 1};
    } else if (tags.transformation.size() >= 16) {
        // The tag holds the rows of T; pixel_to_model is T with its second column negated.
        const auto& t = tags.transformation;
        // Transposes the rows of the tag into column order; negating column 1 undoes the negated
        // row that this matrix is fed, so the result maps +row as T does.
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) m[col * 4 + row] = t[row * 4 + col] * (col == 1 ? -1.0 : 1.0);
        // Keeps a transformation without a z scale invertible.
        if (m[10] == 0.0) m[10] = 1.0; // the eleventh value, row 3 column 3
    } else {
        return std::string(kInsufficientTransformation);
    }
    if (tags.pixel_is_point) {
        // The tie point names the centre of a pixel: the corner lies half a pixel
        // before it, (column - 0.5, row - 0.5).
        for (int row = 0; row < 3; ++row) m[12 + row] += -0.5 * m[row] + 0.5 * m[4 + row];
    }
    // inverse is later called without a check on matrices that passed this test.
    if (determinant(m) == 0.0) return std::string(kNonInversible);
    return m;
}

Extent border_extent(const Matrix4& p2m, std::uint64_t width, std::uint64_t height, const MapProjection& grid,
                     const ProjectProjection& project) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    // fmin and fmax return the number when one argument is NaN, so the first finite value replaces
    // the NaN start and NaN points are skipped; when every point is NaN the axis stays NaN.
    Extent e{kNan, kNan, kNan, kNan};
    // Batches bound the memory for huge sizes read from a file.
    constexpr std::size_t kBatch = 16384;
    std::vector<double> xs, ys;
    xs.reserve(kBatch);
    ys.reserve(kBatch);
    auto flush = [&] {
        // Each stage converts the whole batch in place, x and y kept in step by index.
        grid.to_lon_lat_radians(xs, ys);
        for (auto& v : xs) v *= kRadiansToDegrees;
        for (auto& v : ys) v *= kRadiansToDegrees;
        project.projection->from_lon_lat_degrees(xs, ys);
        for (std::size_t i = 0; i < xs.size(); ++i) {
            const double x = xs[i] - project.origin.x, y = ys[i] - project.origin.y;
            e.min_x = std::fmin(e.min_x, x);
            e.max_x = std::fmax(e.max_x, x);
            e.min_y = std::fmin(e.min_y, y);
            e.max_y = std::fmax(e.max_y, y);
        }
        // Clearing keeps the reserved capacity for the next batch.
        xs.clear();
        ys.clear();
    };
    auto add = [&](std::uint64_t c, std::uint64_t r) {
        // The row is negated to match the input that pixel_to_model expects.
        const Point2 g = apply(p2m, static_cast<double>(c), -static_cast<double>(r));
        xs.push_back(g.x);
        ys.push_back(g.y);
        if (xs.size() == kBatch) flush();
    };
    // Every pixel corner of the border, but for sides longer than a million pixels
    // (sizes come from the file) evenly spaced ones, so the work stays bounded.
    constexpr std::uint64_t kMaxPerEdge = std::uint64_t{1} << 20;
    // Below 2^20 the step is 1 and every corner is taken; e.g. a width of 3 * 2^20 gives a step of
    // 4, or 786432 top corners.
    const std::uint64_t cs = std::max<std::uint64_t>(1, width / kMaxPerEdge + 1);
    const std::uint64_t rs = std::max<std::uint64_t>(1, height / kMaxPerEdge + 1);
    for (std::uint64_t c = 0; c < width; c += cs) add(c, 0);
    // The loop stops before width, so the right-hand corner is added on its own.
    add(width, 0);
    for (std::uint64_t c = 0; c < width; c += cs) add(c, height);
    add(width, height);
    // Rows start at 1 and stop before height because rows 0 and height came from the top and
    // bottom loops.
    for (std::uint64_t r = 1; r < height; r += rs) add(0, r);
    for (std::uint64_t r = 1; r < height; r += rs) add(width, r);
    // Sends the last, partial batch.
    flush();
    return e;
}

LevelRange level_range_for(const Extent& extent, std::uint64_t width, std::uint64_t height) {
    const double f = std::fmax(extent.max_x - extent.min_x, extent.max_y - extent.min_y);
    std::int32_t max_level = 0;
    if (!std::isnan(f)) {
        max_level = 31;
        // The smallest g with f <= 256 * 2^g; e.g. f = 1000 gives 1024 at g = 2. Larger than 256 *
        // 2^30 gives 31, and a NaN extent leaves 0.
        for (std::int32_t g = 0; g <= 30; ++g) {
            if (f <= 256.0 * std::ldexp(1.0, g)) {
                max_level = g;
                break;
            }
        }
    }
    const double p = f / static_cast<double>(std::max(width, height));
    // Steps down while 2^level is larger than p, the extent per pixel of the longer side, stopping
    // at -31. E.g. f = 1000 and 4000 pixels give p = 0.25: 2 -> 1 -> 0 -> -1 -> -2, where 0.25 is
    // not larger, so the range is -2..2.
    std::int32_t min_level = max_level;
    while (min_level > -31 && std::ldexp(1.0, min_level) > p) --min_level;
    return {min_level, max_level};
}

bool pyramids_complete(RasterSize image, std::span<const RasterSize> overviews) {
    const std::uint64_t m = std::max(image.width, image.height);
    // A larger side of 512 or less needs no overview at all.
    if (m < 513) return true;
    // E.g. a larger side of 3000 needs an overview in each of [256, 512), [512, 1024) and [1024,
    // 2048); 2048 stops the loop since 4096 > 3000.
    for (std::uint64_t s = 256; 2 * s <= m; s *= 2) {
        const bool found = std::any_of(overviews.begin(), overviews.end(), [s](const RasterSize& o) {
            const std::uint64_t side = std::max(o.width, o.height);
            return side >= s && side < 2 * s;
        });
        if (!found) return false;
    }
    return true;
}

std::optional<std::size_t> choose_directory(const PixelWindow& window, RasterSize image,
                                            std::span<const std::optional<RasterSize>> overviews) {
    std::optional<std::size_t> best;
    std::uint64_t best_key = 0;
    for (std::size_t i = 0; i < overviews.size(); ++i) {
        // Empty entries are skipped, so their indices are never returned.
        if (!overviews[i]) continue;
        const double sx = static_cast<double>(overviews[i]->width) / static_cast<double>(image.width);
        const double sy = static_cast<double>(overviews[i]->height) / static_cast<double>(image.height);
        const double w = (window.max_column - window.min_column) * sx;
        const double h = (window.max_row - window.min_row) * sy;
        // An overview with neither side above 512 is too coarse; written as a negation, NaN sizes
        // are skipped as well.
        if (!(w > 512.0 || h > 512.0)) continue;
        // The key is the side of a square of the window's area at that overview, so the smallest
        // key is the coarsest overview that passed; on ties the earlier index stays. E.g. image
        // width 8000, window 4000 x 4000: an overview of 2000 gives 1000 x 1000 and key 1000, one
        // of 1000 gives 500 x 500 and is skipped.
        const auto key = saturating_cast<std::uint64_t>(std::floor(std::sqrt(std::fmax(0.0, w * h))));
        if (!best || key < best_key) {
            best = i;
            best_key = key;
        }
    }
    return best;
}

std::filesystem::path overview_sidecar_path(const std::filesystem::path& grid) {
    std::filesystem::path sidecar = grid;
    // += appends to the whole name without a separator: "a.tif" becomes "a.tif.ovr", the extension
    // is kept.
    sidecar += ".ovr";
    return sidecar;
}

} // namespace quorlith

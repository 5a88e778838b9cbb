#pragma once
// Georeferencing of GeoTIFF images: the pixel-to-model matrix, the extent in
// project map coordinates, pyramid levels and the choice of overview directory.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "types/map_types/project_projection.h"
#include "types/map_types/source_traits.h"
#include "util/map_projection.h"

namespace quorlith {

// 4 x 4 matrix of f64 in column order: m[column * 4 + row]; column 3 is the translation.
using Matrix4 = std::array<double, 16>;

double determinant(const Matrix4& m);
// Empty when the determinant is exactly 0.
std::optional<Matrix4> inverse(const Matrix4& m);
// (x, y) of m applied to (a, b, 0, 1).
Point2 apply(const Matrix4& m, double a, double b);

// The georeferencing tags of an image's first directory, as stored.
struct GeoTransformTags {
    std::vector<double> tiepoint;       // ModelTiepointTag; used when it has at least 6 values
    std::vector<double> pixel_scale;    // ModelPixelScaleTag; at least 3 values
    std::vector<double> transformation; // ModelTransformationTag; at least 16 values
    bool pixel_is_point = false;        // GTRasterTypeGeoKey = RasterPixelIsPoint
};

inline constexpr char kInsufficientTransformation[] = "Insufficient Pixel Space Transformation info.";
inline constexpr char kNonInversible[] = "Non-inversible projection";

// Maps (column, -row, 0, 1) to the grid's coordinates; column and row count from
// the top-left corner of the top-left pixel. PixelIsPoint grids are moved by half
// a pixel, as GDAL does. Error: one of the two texts above.
std::variant<Matrix4, std::string> pixel_to_model(const GeoTransformTags& tags);

// The box around the image's pixel corners (0..width, 0..height) in project map
// coordinates. NaN coordinates are skipped per axis.
Extent border_extent(const Matrix4& pixel_to_model, std::uint64_t width, std::uint64_t height,
                     const MapProjection& grid, const ProjectProjection& project);

// Levels a tile source computes itself: the max level covers the extent with one
// tile, and at the min level a tile sample is not smaller than a data pixel.
LevelRange level_range_for(const Extent& extent, std::uint64_t width, std::uint64_t height);

struct RasterSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// Whether the overviews cover every octave [s, 2s), s = 256, 512, ..., 2s <= the
// image's larger side, as gdaladdo builds them.
bool pyramids_complete(RasterSize image, std::span<const RasterSize> overviews);

// Pixel columns and rows (full resolution) that a tile's samples fall on.
struct PixelWindow {
    double min_column, max_column, min_row, max_row;
};

// The coarsest overview that still has more than 512 pixels across the window;
// none: read the full-resolution image. Unavailable entries are given as empty.
std::optional<std::size_t> choose_directory(const PixelWindow& window, RasterSize image,
                                            std::span<const std::optional<RasterSize>> overviews);

// Where `gdaladdo -ro` puts the overviews of a file: its name with ".ovr" added.
std::filesystem::path overview_sidecar_path(const std::filesystem::path& grid);

} // namespace quorlith

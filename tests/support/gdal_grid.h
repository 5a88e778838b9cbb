/*
 * Builds GeoTIFF fixtures and uses GDAL as the reference that the tile load step is checked
 * against. write_float_grid writes a fixture file; GdalGridReader serves that file's band 1 and
 * its overviews through the GridReader and LevelReader interfaces; gdal_warp_tile warps the same
 * file into a 256 x 256 reference tile; and expect_tiles_match_gdalwarp loads tiles through a
 * caller's function and compares them with those warps sample by sample. write_float_grid and
 * gdal_warp_tile call gdal_init first, but GdalGridReader does not, so it expects the drivers to
 * be registered already. GdalDataset closes every dataset handle when it goes out of scope.
 */
#pragma once
// GDAL-made fixture grids, and GDAL as a reader and warper for comparisons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include "gui/map/infrastructure/sources/geotiff_tile_loader.h"

namespace quorlith::testing {

// Deleter that lets unique_ptr own an opaque GDAL dataset handle; checking for null lets an empty
// GdalDataset be destroyed without calling GDALClose.
struct GdalDatasetCloser {
    void operator()(void* ds) const {
        if (ds) GDALClose(ds);
    }
};
using GdalDataset = std::unique_ptr<void, GdalDatasetCloser>;

// Registers all GDAL drivers and sets GDAL_PAM_ENABLED to NO, so no auxiliary metadata files are
// written next to fixtures. The function-local static runs the lambda only on the first call, and
// the language makes that first initialisation thread-safe.
inline void gdal_init() {
    static const bool done = [] {
        GDALAllRegister();
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        return true;
    }();
    (void)done;
}

// Writes a one-band Float32 GeoTIFF with top-left corner (left, top), square
// pixels and f(column, row) as values; NaN values become the nodata value -9999.
inline void write_float_grid(const std::string& path, const std::string& srs, int width, int height, double left,
                             double top, double pixel, const std::function<double(int, int)>& f,
                             const std::vector<std::string>& options = {}) {
    // The drivers must be registered before GDALGetDriverByName can find "GTiff".
    gdal_init();
    // GDALCreate takes creation options as a null-terminated char* array. The pointers borrow from
    // `options`, which outlives the call.
    std::vector<const char*> opts;
    for (const auto& o : options) opts.push_back(o.c_str());
    opts.push_back(nullptr);
    GdalDataset ds(GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, 1, GDT_Float32,
                              const_cast<char**>(opts.data())));
    // In a void function, ASSERT_TRUE returns on failure, so no later line runs on a null dataset.
    ASSERT_TRUE(ds);
    // This is a north-up geotransform: x = left + col * pixel and y = top - row * pixel. For
    // example, with left 1000, top 2000 and pixel 10, the top-left corner of column 2, row 3 is at
    // (1020, 1970).
    double gt[6] = {left, pixel, 0, top, 0, -pixel};
    GDALSetGeoTransform(ds.get(), gt);
    OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(s, srs.c_str());
    GDALSetSpatialRef(ds.get(), s);
    OSRDestroySpatialReference(s);
    GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
    // This is the nodata value that NaN results from f are turned into below.
    GDALSetRasterNoDataValue(band, -9999.0);
    // The buffer is row-major, width * height floats, and its size is computed in size_t so a
    // large grid does not overflow int.
    std::vector<float> values(static_cast<std::size_t>(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const double v = f(c, r);
            values[static_cast<std::size_t>(r) * width + c] = std::isnan(v) ? -9999.0f : static_cast<float>(v);
        }
    // Writes the whole band in one call. Zero pixel and line spacing mean the buffer is tightly
    // packed.
    ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, width, height, values.data(), width, height, GDT_Float32, 0, 0),
              CE_None);
}

// GDAL reading the grid's levels for the load step, nodata as NaN.
class GdalGridReader : public GridReader {
public:
    // ok() reports whether the open succeeded; the other members use ds_ as if it had.
    explicit GdalGridReader(const std::string& path) : ds_(GDALOpen(path.c_str(), GA_ReadOnly)) {}
    bool ok() const { return ds_ != nullptr; }
    GDALRasterBandH band() const { return GDALGetRasterBand(ds_.get(), 1); }

    // Index i is GDAL overview i of band 1. Past the last overview it returns nullopt.
    std::optional<RasterSize> overview_size(std::size_t i) override {
        if (static_cast<int>(i) >= GDALGetOverviewCount(band())) return std::nullopt;
        GDALRasterBandH o = GDALGetOverview(band(), static_cast<int>(i));
        return RasterSize{static_cast<std::uint64_t>(GDALGetRasterBandXSize(o)),
                          static_cast<std::uint64_t>(GDALGetRasterBandYSize(o))};
    }

    // nullopt selects the full-resolution band. The Level keeps a raw band handle owned by ds_, so
    // the returned reader must not outlive this GdalGridReader.
    std::variant<std::unique_ptr<LevelReader>, std::string> open_level(std::optional<std::size_t> overview) override {
        GDALRasterBandH b = overview ? GDALGetOverview(band(), static_cast<int>(*overview)) : band();
        return std::unique_ptr<LevelReader>(std::make_unique<Level>(b));
    }

private:
    class Level : public LevelReader {
    public:
        explicit Level(GDALRasterBandH b) : band_(b) {}
        // Reads window (c0, r0, w, h) of the level as Float32 into out, which must hold at least w
        // * h values. It returns an error text on failure and nullopt on success.
        std::optional<std::string> read_f32(const sampling::Window& w, std::span<float> out) override {
            if (GDALRasterIO(band_, GF_Read, static_cast<int>(w.c0), static_cast<int>(w.r0), static_cast<int>(w.w),
                             static_cast<int>(w.h), out.data(), static_cast<int>(w.w), static_cast<int>(w.h),
                             GDT_Float32, 0, 0) != CE_None)
                return std::string("read failed");
            // Nodata is compared after a cast to float because the file stores Float32. A -9999
            // written by write_float_grid therefore matches exactly and becomes NaN.
            int has = 0;
            const double nodata = GDALGetRasterNoDataValue(band_, &has);
            if (has)
                for (auto& v : out)
                    if (v == static_cast<float>(nodata)) v = std::numeric_limits<float>::quiet_NaN();
            return std::nullopt;
        }
        // The grid has one float band, so a colour read always fails with this text.
        std::optional<std::string> read_rgba(const sampling::Window&, std::span<std::uint8_t>) override {
            return std::string("no colour");
        }

    private:
        // Not owned; the band lives as long as the dataset in the enclosing reader.
        GDALRasterBandH band_;
    };
    GdalDataset ds_;
};

// gdalwarp -t_srs <srs> -te <box> -ts 256 256 -r bilinear of the file, as a tile:
// rows turned so that row 0 is the smallest y, nodata as NaN.
inline TileData gdal_warp_tile(const std::string& path, const std::string& srs, double x0, double y0, double x1,
                               double y1) {
    gdal_init();
    GdalDataset src(GDALOpen(path.c_str(), GA_ReadOnly));
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_TRUE(src);
    // MEM keeps the result in memory. -te and -ts fix the box and the 256 x 256 grid. -ovr NONE
    // warps from full resolution. -et 0 uses the exact transformation with no approximation, and
    // -dstnodata nan marks samples without data.
    const std::vector<std::string> args = {"-of", "MEM", "-t_srs", srs, "-te", std::to_string(x0), std::to_string(y0),
                                           std::to_string(x1), std::to_string(y1), "-ts", "256", "256", "-r", "bilinear",
                                           "-ovr", "NONE", "-et", "0", "-dstnodata", "nan", "-ot", "Float32"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
    GDALDatasetH in[1] = {src.get()};
    int usage_error = 0;
    // The empty destination name goes with the MEM driver. usage_error is set when the options are
    // rejected.
    GdalDataset out(GDALWarp("", nullptr, 1, in, options, &usage_error));
    GDALWarpAppOptionsFree(options);
    EXPECT_TRUE(out);
    // Starts as all NaN, so a failed warp or failed read leaves a tile with no data.
    std::vector<float> values(kTileSamples, std::numeric_limits<float>::quiet_NaN());
    if (out) {
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(out.get(), 1), GF_Read, 0, 0, 256, 256, values.data(), 256, 256,
                               GDT_Float32, 0, 0),
                  CE_None);
    }
    // GDAL's row 0 is the top, which is the largest y, while tile row 0 is the smallest y. So GDAL
    // row 0 goes to tile row 255, and GDAL row 255 goes to tile row 0.
    TileData tile = TileData::nan();
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) tile.floats()[static_cast<std::size_t>(255 - r) * 256 + c] = values[static_cast<std::size_t>(r) * 256 + c];
    return tile;
}

// Loads tiles of levels 1 and 3 spread over the extent and compares each with
// gdalwarp -t_srs EPSG:25833 -r bilinear of the same box. Where only one side has
// data, the sample must lie within about a pixel of the edge of GDAL's data (GDAL
// drops samples whose valid weight is below half, the load step keeps them).
inline void expect_tiles_match_gdalwarp(const std::string& path, const Extent& extent, double pixel,
                                        const std::function<CpuResult(TileCoord)>& load) {
    for (std::int32_t level : {1, 3}) {
        // A tile spans 256 * 2^level map units: 512 at level 1 and 2048 at level 3, so one sample
        // covers 2 or 8 units.
        const double size = 256.0 * std::ldexp(1.0, level);
        // floor sends negative coordinates to the lower tile. For example, min_x 1000 at level 1
        // gives tile floor(1000 / 512) = 1.
        const auto tx0 = static_cast<std::int32_t>(std::floor(extent.min_x / size));
        const auto tx1 = static_cast<std::int32_t>(std::floor(extent.max_x / size));
        const auto ty0 = static_cast<std::int32_t>(std::floor(extent.min_y / size));
        const auto ty1 = static_cast<std::int32_t>(std::floor(extent.max_y / size));
        // The tolerance for the data edge, in samples, is one source pixel's width rounded up,
        // plus one. For pixel 10 this gives ceil(10 / 2) + 1 = 6 at level 1 and ceil(10 / 8) + 1 =
        // 3 at level 3.
        const int radius = static_cast<int>(std::ceil(pixel / (size / 256.0))) + 1;
        int compared = 0, edge = 0;
        // The step of about a third of the span samples roughly four tiles per axis. For ty0 0 and
        // ty1 10, the step is 3 and visits 0, 3, 6 and 9, so the last tile is not always visited.
        for (std::int32_t ty = ty0; ty <= ty1; ty += std::max(1, (ty1 - ty0) / 3)) {
            for (std::int32_t tx = tx0; tx <= tx1; tx += std::max(1, (tx1 - tx0) / 3)) {
                auto ours = load({level, tx, ty});
                const TileData gdal = gdal_warp_tile(path, "EPSG:25833", tx * size, ty * size, (tx + 1) * size,
                                                     (ty + 1) * size);
                // When the load yields no TileData, it must be an EmptyTile, and the GDAL warp of
                // that box must have no data anywhere.
                if (!std::holds_alternative<TileData>(ours)) {
                    ASSERT_TRUE(std::holds_alternative<EmptyTile>(ours));
                    for (float v : gdal.floats()) ASSERT_TRUE(std::isnan(v));
                    continue;
                }
                const TileData& tile = std::get<TileData>(ours);
                for (int j = 0; j < 256; ++j) {
                    for (int i = 0; i < 256; ++i) {
                        const float a = tile.at(i, j), b = gdal.at(i, j);
                        if (std::isnan(a) && std::isnan(b)) continue;
                        // Only one side has data here. This is accepted only if, within the
                        // radius, GDAL's tile has a sample whose validity differs from GDAL's at
                        // this point, meaning GDAL's data edge is nearby.
                        if (std::isnan(a) != std::isnan(b)) {
                            bool near_gdal_edge = false;
                            for (int dj = -radius; dj <= radius; ++dj)
                                for (int di = -radius; di <= radius; ++di) {
                                    const int ii = i + di, jj = j + dj;
                                    // Neighbours outside the tile are skipped, so near the tile
                                    // border only the in-tile part of the square is searched.
                                    if (ii < 0 || jj < 0 || ii > 255 || jj > 255) continue;
                                    near_gdal_edge = near_gdal_edge || std::isnan(gdal.at(ii, jj)) != std::isnan(b);
                                }
                            EXPECT_TRUE(near_gdal_edge) << "tile " << level << "/" << tx << "/" << ty << " sample " << i
                                                        << "," << j << " ours " << a << " gdal " << b;
                            // Edge samples are counted apart from compared ones and are never
                            // checked for value.
                            ++edge;
                            continue;
                        }
                        ++compared;
                        // ASSERT_NEAR ends the whole function at the first value that differs by
                        // more than 1e-3.
                        ASSERT_NEAR(a, b, 1e-3) << "tile " << level << "/" << tx << "/" << ty << " sample " << i << ","
                                                << j;
                    }
                }
            }
        }
        // Requiring more than 20000 compared samples per level keeps mostly empty tiles from
        // passing. Edge samples must stay under 2% of compared: with 30000 compared, edge must be
        // below 601.
        EXPECT_GT(compared, 20000) << "level " << level;
        EXPECT_LT(edge, compared / 50 + 1) << "level " << level;
    }
}


} // namespace quorlith::testing

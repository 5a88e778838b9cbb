/*
 * Test helpers that call GDAL directly. write_float_grid creates a single-band Float32 GeoTIFF
 * from a function of column and row. GdalGridReader exposes such a file through the GridReader and
 * LevelReader interfaces that load_tile reads from. gdal_warp_tile reprojects a box of the file
 * into a 256 by 256 tile for comparison. Datasets are held in GdalDataset so they close when they
 * leave scope, and gdal_init registers the drivers before a helper opens or creates a file.
 */
#pragma once
// GDAL-made fixture grids, and GDAL as a reader and warper for comparisons.
#include <gtest/gtest.h>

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

// Deleter for GdalDataset; the null check lets an empty pointer be destroyed without a GDALClose
// call.
struct GdalDatasetCloser {
    void operator()(void* ds) const {
        if (ds) GDALClose(ds);
    }
};
using GdalDataset = std::unique_ptr<void, GdalDatasetCloser>;

inline void gdal_init() {
    // A function-local static initialiser runs once, even if several threads make the first call,
    // so registration and the option happen only on the first call.
    static const bool done = [] {
        GDALAllRegister();
        // With GDAL_PAM_ENABLED off, GDAL writes no .aux.xml side files next to the fixtures.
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
    gdal_init();
    std::vector<const char*> opts;
    for (const auto& o : options) opts.push_back(o.c_str());
    // GDAL option lists are null-terminated arrays of C strings; the strings stay owned by
    // options, which outlives the create call.
    opts.push_back(nullptr);
    GdalDataset ds(GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, 1, GDT_Float32,
                              const_cast<char**>(opts.data())));
    ASSERT_TRUE(ds);
    // North-up geotransform: x = left + column*pixel and y = top - row*pixel, so rows run
    // southwards. For example, left 400000 with pixel 10 puts the left edge of column 3 at 400030.
    double gt[6] = {left, pixel, 0, top, 0, -pixel};
    GDALSetGeoTransform(ds.get(), gt);
    OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(s, srs.c_str());
    GDALSetSpatialRef(ds.get(), s);
    OSRDestroySpatialReference(s);
    GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
    GDALSetRasterNoDataValue(band, -9999.0);
    std::vector<float> values(static_cast<std::size_t>(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const double v = f(c, r);
            // Rows are stored one after another at index r*width + c. NaN results become -9999,
            // the value just set as the band's nodata.
            values[static_cast<std::size_t>(r) * width + c] = std::isnan(v) ? -9999.0f : static_cast<float>(v);
        }
    // An ASSERT here leaves only this void helper, not the calling test.
    ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, width, height, values.data(), width, height, GDT_Float32, 0, 0),
              CE_None);
}

// GDAL reading the grid's levels for the load step, nodata as NaN.
class GdalGridReader : public GridReader {
public:
    explicit GdalGridReader(const std::string& path) : ds_(GDALOpen(path.c_str(), GA_ReadOnly)) {}
    bool ok() const { return ds_ != nullptr; }
    GDALRasterBandH band() const { return GDALGetRasterBand(ds_.get(), 1); }

    std::optional<RasterSize> overview_size(std::size_t i) override {
        // Overviews are counted on band 1; an index at or past the count gives nullopt, marking
        // the end of the overview list.
        if (static_cast<int>(i) >= GDALGetOverviewCount(band())) return std::nullopt;
        GDALRasterBandH o = GDALGetOverview(band(), static_cast<int>(i));
        return RasterSize{static_cast<std::uint64_t>(GDALGetRasterBandXSize(o)),
                          static_cast<std::uint64_t>(GDALGetRasterBandYSize(o))};
    }

    std::variant<std::unique_ptr<LevelReader>, std::string> open_level(std::optional<std::size_t> overview) override {
        // No overview index selects the full-resolution band 1.
        GDALRasterBandH b = overview ? GDALGetOverview(band(), static_cast<int>(*overview)) : band();
        // Level keeps only the band handle, and the dataset behind it is owned by ds_, so a Level
        // must not outlive this reader.
        return std::unique_ptr<LevelReader>(std::make_unique<Level>(b));
    }

private:
    class Level : public LevelReader {
    public:
        explicit Level(GDALRasterBandH b) : band_(b) {}
        std::optional<std::string> read_f32(const sampling::Window& w, std::span<float> out) override {
            // Reads a w by h window at column c0, row r0 at the window's own size, so no
            // resampling happens and out must hold at least w*h floats.
            if (GDALRasterIO(band_, GF_Read, static_cast<int>(w.c0), static_cast<int>(w.r0), static_cast<int>(w.w),
                             static_cast<int>(w.h), out.data(), static_cast<int>(w.w), static_cast<int>(w.h),
                             GDT_Float32, 0, 0) != CE_None)
                return std::string("read failed");
            int has = 0;
            // Nodata is compared after conversion to float, the type of the samples read, so -9999
            // written as float matches exactly.
            const double nodata = GDALGetRasterNoDataValue(band_, &has);
            if (has)
                for (auto& v : out)
                    if (v == static_cast<float>(nodata)) v = std::numeric_limits<float>::quiet_NaN();
            return std::nullopt;
        }
        std::optional<std::string> read_rgba(const sampling::Window&, std::span<std::uint8_t>) override {
            // This reader serves only float grids; any colour request gets an error string.
            return std::string("no colour");
        }

    private:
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
    EXPECT_TRUE(src);
    // The output goes to an in-memory dataset. -ovr NONE warps from full-resolution data only, -et
    // 0 asks for the exact transform rather than an approximation, and -dstnodata nan marks
    // uncovered pixels as NaN.
    const std::vector<std::string> args = {"-of", "MEM", "-t_srs", srs, "-te", std::to_string(x0), std::to_string(y0),
                                           std::to_string(x1), std::to_string(y1), "-ts", "256", "256", "-r", "bilinear",
                                           "-ovr", "NONE", "-et", "0", "-dstnodata", "nan", "-ot", "Float32"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
    GDALDatasetH in[1] = {src.get()};
    int usage_error = 0;
    // An empty destination name and a null destination handle make GDALWarp create a new dataset
    // in the format given by -of.
    GdalDataset out(GDALWarp("", nullptr, 1, in, options, &usage_error));
    GDALWarpAppOptionsFree(options);
    EXPECT_TRUE(out);
    // Pre-filled with NaN, so a failed warp or read leaves a tile with every sample missing.
    std::vector<float> values(kTileSamples, std::numeric_limits<float>::quiet_NaN());
    if (out) {
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(out.get(), 1), GF_Read, 0, 0, 256, 256, values.data(), 256, 256,
                               GDT_Float32, 0, 0),
                  CE_None);
    }
    TileData tile = TileData::nan();
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) tile.floats()[static_cast<std::size_t>(255 - r) * 256 + c] = values[static_cast<std::size_t>(r) * 256 + c];
    return tile;
}

} // namespace quorlith::testing

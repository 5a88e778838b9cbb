#pragma once
// A smooth synthetic DEM written through GDAL, the grid the reading benchmarks share.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gdal.h>
#include <ogr_srs_api.h>

namespace quorlith::bench {

// Where the benchmarks keep the grids they make: $QUORLITH_BENCH_DATA, else a folder in the temporary one.
inline std::filesystem::path data_dir() {
    const char* env = std::getenv("QUORLITH_BENCH_DATA");
    auto dir = env ? std::filesystem::path(env) : std::filesystem::temp_directory_path() / "quorlith_bench";
    std::filesystem::create_directories(dir);
    return dir;
}

inline constexpr double kDemLeft = 400000.0, kDemTop = 5800000.0; // EPSG 25833, 1 m pixels

// width x height Float32 samples; options: GTiff creation options (none given: GDAL's default
// layout, as gdal_translate writes it). Written beside `path` and renamed, so a killed run leaves
// no half-written grid under its name.
inline void write_dem(const std::filesystem::path& path, int width, int height, std::vector<const char*> options) {
    GDALAllRegister();
    options.push_back(nullptr);
    const auto part = path.string() + ".part";
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), part.c_str(), width, height, 1, GDT_Float32,
                                 const_cast<char**>(options.data()));
    double gt[6] = {kDemLeft, 1, 0, kDemTop, 0, -1};
    GDALSetGeoTransform(ds, gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 25833);
    GDALSetSpatialRef(ds, srs);
    OSRDestroySpatialReference(srs);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    std::vector<float> rows(static_cast<std::size_t>(width) * 256);
    for (int r0 = 0; r0 < height; r0 += 256) {
        const int n = std::min(256, height - r0);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < width; ++c) {
                const double x = c * 0.002, y = (r0 + r) * 0.0017;
                rows[static_cast<std::size_t>(r) * width + c] =
                    static_cast<float>(800.0 * std::sin(x) * std::cos(y) + 30.0 * std::sin(x * 17.0 + y * 13.0));
            }
        if (GDALRasterIO(band, GF_Write, 0, r0, width, n, rows.data(), width, n, GDT_Float32, 0, 0) != CE_None)
            std::abort();
    }
    GDALClose(ds);
    std::filesystem::rename(part, path);
}

} // namespace quorlith::bench

// The whole program with one grid loaded and a hillshade derived from it, as "Load..."
// and "Add Derivative" > "Hillshade" > "Accept" leave it, for a screenshot of the side
// panel under Xvfb. The terms are taken as accepted. Runs until closed or killed.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gdal.h>
#include <ogr_srs_api.h>

#include "seeded_app.h"
#include "gui/file_handlers.h"
#include "gui/windows/derivative_creation_window.h"

namespace {

// A 256 x 256 cone of 10 m pixels in UTM 33 N, written with GDAL.
bool write_grid(const std::filesystem::path& path) {
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 256, 256, 1, GDT_Float32, nullptr);
    if (ds == nullptr) return false;
    double transform[6] = {500000.0, 10.0, 0.0, 5802560.0, 0.0, -10.0};
    GDALSetGeoTransform(ds, transform);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(srs, "EPSG:32633");
    GDALSetSpatialRef(ds, srs);
    OSRDestroySpatialReference(srs);
    std::vector<float> values(256 * 256);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c)
            values[static_cast<std::size_t>(r) * 256 + static_cast<std::size_t>(c)] =
                static_cast<float>(300.0 - std::hypot(c - 128.0, r - 128.0) + 20.0 * std::sin(c / 9.0));
    const CPLErr written = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, 256, 256, values.data(), 256, 256,
                                        GDT_Float32, 0, 0);
    GDALClose(ds);
    return written == CE_None;
}

} // namespace

int main() {
    using namespace quorlith;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorlith side panel demo";
    std::filesystem::create_directories(dir);
    const std::filesystem::path grid = dir / "north dem.tif";
    if (!write_grid(grid)) {
        std::fprintf(stderr, "could not write %s\n", grid.c_str());
        return 1;
    }
    return screenshot::run_seeded_app("Quorlith", [&](AppState& state) {
        state.windows->lock()->dialogs.clear();
        file_handlers::load_grid_file(state, grid);
        auto& [map_id, map] = *state.maps.rbegin();
        DerivativeCreationWindow window(state.derivative_kinds.at(0), map_id, map.layers.at(0));
        window.accept(state);
        state.selected_map = map_id;
    });
}

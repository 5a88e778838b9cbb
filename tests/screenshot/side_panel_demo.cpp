// The whole program with one grid loaded and a hillshade derived from it, as "Load..."
// and "Add Derivative" > "Hillshade" > "Accept" leave it, for a screenshot of the side
// panel under Xvfb. The terms are taken as accepted. Runs until closed or killed.
//
//   quorlith_side_panel_demo [SIZE]
//
// SIZE: the grid's width and height in pixels (default 256); from 1024 on it lacks pyramids,
// and its menu gets the pyramid entry once the gdaladdo probe has ended. The pointer's position is
// written into the top bar, so that a check sees when a pointer move has been drawn.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gdal.h>
#include <unistd.h>
#include <ogr_srs_api.h>

#include "seeded_app.h"
#include "gui/file_handlers.h"
#include "gui/windows/derivative_creation_window.h"

namespace {

// A size x size cone of 10 m pixels in UTM 33 N, written with GDAL.
bool write_grid(const std::filesystem::path& path, int size) {
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), size, size, 1, GDT_Float32, nullptr);
    if (ds == nullptr) return false;
    double transform[6] = {500000.0, 10.0, 0.0, 5800000.0 + 10.0 * size, 0.0, -10.0};
    GDALSetGeoTransform(ds, transform);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(srs, "EPSG:32633");
    GDALSetSpatialRef(ds, srs);
    OSRDestroySpatialReference(srs);
    const auto n = static_cast<std::size_t>(size);
    const double scale = 256.0 / size;
    std::vector<float> values(n * n);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c) {
            const double x = static_cast<double>(c) * scale, y = static_cast<double>(r) * scale;
            values[r * n + c] = static_cast<float>(300.0 - std::hypot(x - 128.0, y - 128.0) + 20.0 * std::sin(x / 9.0));
        }
    const CPLErr written = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, size, size, values.data(), size,
                                        size, GDT_Float32, 0, 0);
    GDALClose(ds);
    return written == CE_None;
}

} // namespace

int main(int argc, char** argv) {
    using namespace quorlith;
    const int size = argc > 1 ? std::atoi(argv[1]) : 256;
    if (size < 1 || size > 8192) {
        std::fprintf(stderr, "usage: %s [SIZE], SIZE from 1 to 8192\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quorlith side panel demo " + std::to_string(size) + " " + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path grid = dir / "north dem.tif";
    if (!write_grid(grid, size)) {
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
    }, true);
}

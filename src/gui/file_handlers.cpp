/*
 * Turns a dropped or picked file into project state and holds the colour rules for new annotation
 * layers. A grid is opened, given a map of its own and stored in state.grids. The first grid also
 * sets the project projection, and the grid is then opened again in it. A shapefile is only
 * checked here, then handed with the next annotation colour to an AnnotationImportWindow. Failures
 * go to the log and to a message box, and the call returns.
 */
#include "gui/file_handlers.h"

#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <shapefil.h>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"
#include "controllers/shapefile_files.h"
#include "gui/map/grid_layers.h"
#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "gui/windows/annotation_import_window.h"
#include "platform/dialogs.h"
#include "util/path_identity.h"
#include "util/log.h"

namespace quorlith {
namespace {

constexpr const char* kTarget = "quorlith::gui::file_handlers";

// Clamps to 0..1, then applies the sRGB transfer curve, linear below 0.0031308 and a 1/2.4 power
// above; for example 0.5 encodes to about 0.735, which is byte 188.
std::uint8_t srgb_byte(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float encoded = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(encoded * 255.0f));
}

// Point and multipoint shapes become point layers, and arcs and polygons become polygon layers, in
// their plain, Z and M forms; any other type gives none.
std::optional<AnnotationType> default_target(int shape_type) {
    switch (shape_type) {
    case SHPT_POINT: case SHPT_MULTIPOINT: case SHPT_POINTZ: case SHPT_MULTIPOINTZ: case SHPT_POINTM:
    case SHPT_MULTIPOINTM:
        return AnnotationType::Points;
    case SHPT_ARC: case SHPT_POLYGON: case SHPT_ARCZ: case SHPT_POLYGONZ: case SHPT_ARCM: case SHPT_POLYGONM:
        return AnnotationType::Polygons;
    default:
        return std::nullopt;
    }
}

} // namespace

std::array<std::uint8_t, 4> hsva_to_rgba8(const HsvaColor& color) {
    // Subtracting floor(h) wraps any hue, negative ones too, into [0, 1) before it is scaled to
    // six sectors; for example h = 0.5 gives 3.0, sector 3 and f = 0, so with s = v = 1 the result
    // is cyan (0, 1, 1).
    const float h = (color.h - std::floor(color.h)) * 6.0f;
    const float s = color.s, v = color.v;
    const int sector = static_cast<int>(std::floor(h)) % 6;
    const float f = h - std::floor(h);
    const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    float r = v, g = t, b = p;
    switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
    const float a = std::clamp(color.a, 0.0f, 1.0f);
    // Alpha multiplies the channels before encoding: pure red at a = 0.5 gives red byte 188 and
    // alpha byte 128, since lround takes 127.5 away from zero.
    return {srgb_byte(r * a), srgb_byte(g * a), srgb_byte(b * a),
            static_cast<std::uint8_t>(std::lround(a * 255.0f))};
}

std::array<std::uint8_t, 4> take_next_annotation_color(AppState& state) {
    const auto rgba = hsva_to_rgba8(state.next_annotation_color);
    // Only the hue moves, while saturation, value and alpha stay; fmod keeps the hue below 1.
    state.next_annotation_color.h = std::fmod(state.next_annotation_color.h + kAnnotationHueStep, 1.0f);
    return rgba;
}

namespace file_handlers {

void load_grid_file(AppState& state, std::filesystem::path path) {
    // A grid that same_path finds already in the project is reported and skipped, so no second map
    // is made for it.
    for (const auto& [id, grid] : state.grids)
        if (same_path(grid.path, path)) {
            QLOG_INFO(kTarget, "The grid {} is not loaded again: the project has it already", quoted_path(path));
            return;
        }

    const bool first = !state.projection.projection_from_grid;
    GridMetadata grid = GridMetadata::open(path, state.projection, first);
    if (grid.load_error) {
        QLOG_WARN(kTarget, "Could not load the grid {}: {}", quoted_path(path), *grid.load_error);
        platform::message_boxes()->show(platform::MessageLevel::Warning, "Could not load file",
                                        "Tiff file could not be loaded:\n" + quoted_path(path) + ": " +
                                            *grid.load_error);
        return;
    }
    std::optional<std::string> warped; // why the grid is not drawn in its own axes, told once it is in place
    if (first) {
        // A grid without an EPSG code is taken by the code of the system its projection matches.
        const auto code = grid.matching_epsg_code;
        QLOG_INFO(kTarget, "Initializing project projection to {}",
                  code ? fmt::format("Some({})", *code) : std::string("None"));
        const MapProjectionHandle before = state.projection.projection;
        // Annotation layers already placed are passed on, and they also stop the warped-grid
        // notice below.
        const bool placed = !state.annotation_layers.empty();
        take_projection_from_first_grid(state.projection, code, placed);
        // A project stores its projection as an EPSG code, so the grid's own cannot be the project's.
        if (!code && !placed)
            warped = fmt::format(
                "The grid {} is stored in a projection of its own that matches no EPSG projected system. "
                "A project keeps its projection as an EPSG code, so the grid is shown reprojected into EPSG:{} "
                "and may look rotated or warped. A copy of the grid with an EPSG code (gdalwarp -t_srs EPSG:...) "
                "is shown upright.",
                grid.name, state.projection.projection_code);
        // The pointer's last map position, taken in the old projection, would name another place.
        if (state.projection.projection != before) state.cursor_position.reset();
        // Opened again with the projection as it stands after the change, this time without the
        // first flag.
        grid = GridMetadata::open(path, state.projection);
    }

    MapInstance map;
    map.id = next_map_id();
    map.name = grid.name;
    map.visible = true;
    const auto layer = add_grid_layer(map, state.projection, *state.compositor, state.colormaps->set, grid);
    // Only when a layer was made does the view zoom to its source and the map with id 0 and its
    // window go; a grid without a layer still gets its own map.
    if (layer) {
        state.zoom_request = ZoomRequest{ZoomKind::Source, layer->output.source_id.value};
        state.windows->lock()->map_windows.erase(0);
        state.maps.erase(MapId{0});
    }
    const MapId map_id = map.id;
    // The ids are read before the moves, since map and grid may not be read after being moved into
    // the containers.
    state.maps.insert_or_assign(map_id, std::move(map));
    const GridId grid_id = grid.id;
    state.grids.insert_or_assign(grid_id, std::move(grid));
    if (warped) {
        QLOG_WARN(kTarget, "{}", *warped);
        platform::message_boxes()->show(platform::MessageLevel::Warning, "Grid shown warped", *warped);
    }
}

void import_shapefile(AppState& state, std::filesystem::path path) {
    // The colour is taken before any check, so the next hue is used up even when the import stops
    // below.
    const auto color = take_next_annotation_color(state);
    // An import needs the projection that a grid sets; without one, only an info box is shown.
    if (!state.projection.projection_from_grid) {
        QLOG_WARN(kTarget, "The shapefile {} is not imported: no grid has set the project projection yet",
                  quoted_path(path));
        platform::message_boxes()->show(platform::MessageLevel::Info, "No projection information",
                                        "Please first load a GeoTIFF file to set the project projection");
        return;
    }
    // The window lock is held for the rest of the call, across opening the reader, until the
    // dialog is pushed.
    auto windows = state.windows->lock();
    // A path with no stem gives an empty name for the dialogs and the layer.
    const std::string stem = path.has_stem() ? path.stem().string() : std::string();
    // The index and the attribute table must be there too.
    auto opened = ShapefileReader::open(path);
    if (auto* error = std::get_if<std::string>(&opened)) {
        QLOG_WARN(kTarget, "Could not open the shapefile {}: {}", quoted_path(path), *error);
        platform::message_boxes()->show(platform::MessageLevel::Error, "Loading Shapefile failed",
                                        fmt::format("Loading the shapefile {} failed with message {}", stem, *error));
        return;
    }
    // The reader is moved out of the variant into shared ownership, which passes to the import
    // window.
    auto reader = std::make_shared<ShapefileReader>(std::move(std::get<ShapefileReader>(opened)));
    const auto target = default_target(reader->shape_type());
    if (!target) {
        QLOG_WARN(kTarget, "The shapefile {} is not imported: its shape type {} is neither points nor polygons",
                  quoted_path(path), reader->shape_type());
        platform::message_boxes()->show(
            platform::MessageLevel::Error, "Loading Shapefile failed",
            fmt::format("Loading the shapefile {} not possible because it contains an unconvertible shape type. "
                        "Please only use Point or Polygon",
                        stem));
        return;
    }
    AnnotationImportWindow::Settings settings;
    settings.name = stem;
    settings.projection = state.projection;
    // The window starts with EPSG:4326 as the source system, and with the detected type as both
    // the incoming and the target type.
    settings.source_epsg = 4326;
    settings.color = color;
    settings.incoming = *target;
    settings.target = *target;
    windows->dialogs.push_back(std::make_unique<AnnotationImportWindow>(next_window_id(), "Importing " + stem,
                                                                        std::move(reader), std::move(settings)));
}

} // namespace file_handlers
} // namespace quorlith

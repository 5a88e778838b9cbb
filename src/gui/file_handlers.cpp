#include "gui/file_handlers.h"

#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <shapefil.h>

#include "appstate/app_state.h"
#include "gui/map/grid_layers.h"
#include "platform/dialogs.h"
#include "util/log.h"

namespace quorlith {
namespace {

constexpr const char* kTarget = "quorlith::gui::file_handlers";

std::uint8_t srgb_byte(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float encoded = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(encoded * 255.0f));
}

// Where shapelib's error hook leaves its text for the call that is running.
thread_local std::string t_shapefile_error;

SHPHandle open_shapefile(const std::filesystem::path& path, std::string& error) {
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.Error = [](const char* message) {
        try {
            t_shapefile_error = message ? message : "";
        } catch (...) {
        }
    };
    t_shapefile_error.clear();
    SHPHandle handle = SHPOpenLL(path.string().c_str(), "rb", &hooks);
    if (!handle) error = t_shapefile_error.empty() ? std::string("The file could not be opened") : t_shapefile_error;
    return handle;
}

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

// Paths compare by their components: repeated separators, a trailing separator and "."
// components after the first do not count; ".." is kept, since it may cross a link.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : path) {
        if (part.empty() || (part == "." && !out.empty())) continue;
        out.push_back(part);
    }
    return out;
}

} // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native() || path_components(a) == path_components(b);
}

std::array<std::uint8_t, 4> hsva_to_rgba8(const HsvaColor& color) {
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
    return {srgb_byte(r * a), srgb_byte(g * a), srgb_byte(b * a),
            static_cast<std::uint8_t>(std::lround(a * 255.0f))};
}

std::array<std::uint8_t, 4> take_next_annotation_color(AppState& state) {
    const auto rgba = hsva_to_rgba8(state.next_annotation_color);
    state.next_annotation_color.h = std::fmod(state.next_annotation_color.h + 0.13f, 1.0f);
    return rgba;
}

AnnotationImportWindow::AnnotationImportWindow(std::uint64_t id, std::string title, void* reader, Settings settings)
    : id_(id), title_(std::move(title)), reader_(reader), settings_(std::move(settings)) {}

AnnotationImportWindow::~AnnotationImportWindow() {
    if (reader_) SHPClose(static_cast<SHPHandle>(reader_));
}

void AnnotationImportWindow::show_contents(AppState& /*state*/) {
    ImGui::Text("Layer name: %s", settings_.layer_name.c_str());
    ImGui::Text("Imported as: %s", std::string(to_string(settings_.target)).c_str());
    ImGui::TextUnformatted("Importing shapefiles is not available yet.");
    if (ImGui::Button("Cancel")) open_->store(false);
}

namespace file_handlers {

void load_grid_file(AppState& state, std::filesystem::path path) {
    for (const auto& [id, grid] : state.grids)
        if (same_path(grid.path, path)) return;

    GridMetadata grid = GridMetadata::open(path, state.projection);
    if (grid.load_error) {
        platform::message_boxes()->show(platform::MessageLevel::Warning, "Could not load file",
                                        "Tiff file could not be loaded:\n" + *grid.load_error);
        return;
    }
    if (!state.projection.projection_from_grid) {
        QLOG_INFO(kTarget, "Initializing project projection to {}",
                  grid.epsg_code ? fmt::format("Some({})", *grid.epsg_code) : std::string("None"));
        const MapProjectionHandle before = state.projection.projection;
        take_projection_from_first_grid(state.projection, grid.epsg_code, !state.annotation_layers.empty());
        // The pointer's last map position, taken in the old projection, would name another place.
        if (state.projection.projection != before) state.cursor_position.reset();
        grid = GridMetadata::open(path, state.projection);
    }

    MapInstance map;
    map.id = next_map_id();
    map.name = grid.name;
    map.visible = true;
    const auto layer = add_grid_layer(map, state.projection, *state.compositor, state.colormaps->set, grid);
    if (layer) {
        state.zoom_request = ZoomRequest{ZoomKind::Source, layer->output.source_id.value};
        state.windows->lock()->map_windows.erase(0);
        state.maps.erase(MapId{0});
    }
    const MapId map_id = map.id;
    state.maps.insert_or_assign(map_id, std::move(map));
    const GridId grid_id = grid.id;
    state.grids.insert_or_assign(grid_id, std::move(grid));
}

void import_shapefile(AppState& state, std::filesystem::path path) {
    const auto color = take_next_annotation_color(state);
    if (!state.projection.projection_from_grid) {
        platform::message_boxes()->show(platform::MessageLevel::Info, "No projection information",
                                        "Please first load a GeoTIFF file to set the project projection");
        return;
    }
    auto windows = state.windows->lock();
    const std::string stem = path.has_stem() ? path.stem().string() : std::string();
    std::string error;
    SHPHandle reader = open_shapefile(path, error);
    if (!reader) {
        platform::message_boxes()->show(platform::MessageLevel::Error, "Loading Shapefile failed",
                                        fmt::format("Loading the shapefile {} failed with message {}", stem, error));
        return;
    }
    int entities = 0, shape_type = 0;
    SHPGetInfo(reader, &entities, &shape_type, nullptr, nullptr);
    const auto target = default_target(shape_type);
    if (!target) {
        SHPClose(reader);
        platform::message_boxes()->show(
            platform::MessageLevel::Error, "Loading Shapefile failed",
            fmt::format("Loading the shapefile {} not possible because it contains an unconvertible shape type. "
                        "Please only use Point or Polygon",
                        stem));
        return;
    }
    AnnotationImportWindow::Settings settings;
    settings.layer_name = stem;
    settings.projection = state.projection;
    settings.source_epsg = 4326;
    settings.color = color;
    settings.incoming = *target;
    settings.target = *target;
    windows->dialogs.push_back(
        std::make_unique<AnnotationImportWindow>(next_window_id(), "Importing " + stem, reader, std::move(settings)));
}

} // namespace file_handlers
} // namespace quorlith

/*
 * Builds, by hand, the project records that the canonical fixture files under the test data
 * directory must match, and reads a file's raw bytes. The round-trip tests render each record and
 * compare it with its file, and parse each file and compare it with its record. Any field changed
 * here must therefore be changed in the matching .toml file too, byte for byte. full_project fills
 * every record kind and leaves optional fields both set and empty. Its strings hold quotes,
 * backslashes, control characters and non-ASCII text, so each escaping path of the writer is
 * exercised.
 */
#pragma once
// Records of the canonical fixture files in tests/data/project/, built by hand so the
// writer and the reader are each checked against the text on their own.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "controllers/project_records/project_record.h"

namespace quorlith::testing {

// Rooted at the directory named by the QUORLITH_TEST_DATA macro; both fixture files are looked up
// directly under its project subfolder.
inline const std::filesystem::path kProjectData = std::filesystem::path(QUORLITH_TEST_DATA) / "project";

// Binary mode keeps line endings untranslated, which the byte-for-byte comparison depends on; a
// file that cannot be opened yields no text, which the round-trip test turns into a failed
// assertion.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only the projection code is set; every list stays empty and the view and coordinate mode keep
// their defaults, which render as [0.0, 0.0, 0.0] and "DecimalDegrees".
inline project_file::SerializableProject empty_project() {
    project_file::SerializableProject p;
    p.projection_code = 4326;
    return p;
}

// Every record kind, both optional fields present and absent, every string form.
inline project_file::SerializableProject full_project() {
    using namespace project_file;
    SerializableProject p;
    p.projection_code = 32633;
    // Negative and fractional components exercise the writer's float formatting of the view
    // position.
    p.current_map_position = {512.25, -1024.5, -3.0};
    p.coord_display_mode = CoordDisplayMode::DegressMinutesSeconds;

    // Fields in order: id, name, color, visible, display size, display opacity, datatype, path;
    // the double quotes in name and path must come out escaped.
    p.annotations.push_back({3,
                             "Wells \"north\"",
                             {230, 25, 75, 255},
                             true,
                             5.0f,
                             0.75f,
                             AnnotationType::Points,
                             std::filesystem::path("annotations/Wells \"north\".shp")});
    // Non-ASCII name and path, a fully transparent color and visible false cover the other branch
    // of each field.
    p.annotations.push_back({4,
                             "W\u00e4rme \u6d77\u5e95",
                             {0, 128, 255, 0},
                             false,
                             12.5f,
                             0.1f,
                             AnnotationType::Areas,
                             std::filesystem::path("annotations/W\u00e4rme \u6d77\u5e95.shp")});
    // The only annotation without a path, so the writer must leave that key out; the name mixes an
    // apostrophe and a backslash.
    p.annotations.push_back(
        {7, "It's a\\b", {1, 2, 3, 4}, true, 0.3f, 1.0f, AnnotationType::BoundingBoxes, std::nullopt});
    // A newline inside the name forces an escape or a multi-line string form.
    p.annotations.push_back({9,
                             "line one\nline \"two\"",
                             {255, 255, 255, 255},
                             true,
                             8.0f,
                             0.5f,
                             AnnotationType::Polygons,
                             std::filesystem::path("annotations/lines.shp")});

    // Source ids 0, absent and 8: zero must still be written, while the absent one leaves the key
    // out.
    p.grids.push_back({1, "dem", "grids/dem.tif", 0});
    p.grids.push_back({2, "back\\slash'", "grids/rgb.tif", std::nullopt});
    // Tab, the control bytes 0x01 and 0x7f and a carriage return each need an escape in the
    // written text.
    p.grids.push_back({5, "tab\there\x01\x7f\r", "grids/tab.tif", 8});

    using E = SerializableGraphElement;
    // Each element is id, type name, inputs as (input name, upstream element id and output name),
    // and parameters as (name, float) pairs; elements 0 and 8 differ only in a parameter value.
    p.graph_elements.push_back({0, "GeoTiffFloatSource", {}, {{"pyramids_exist", 1.0f}}});
    p.graph_elements.push_back(
        {1, "Hillshade", {{"DEM", E::Upstream{0, "Float"}}}, {{"Azimuth", 315.0f}, {"Elevation", 45.0f}}});
    p.graph_elements.push_back({2,
                                "FastTPI",
                                {{"DEM", E::Upstream{0, "Float"}}},
                                {{"Inner Radius", 1.0f}, {"Outer Radius", 10.0f}, {"Resolution", 5.0f}}});
    p.graph_elements.push_back({3, "Slope", {{"DEM", E::Upstream{0, "Float"}}}, {}});
    p.graph_elements.push_back({4, "Statistics", {{"Floats", E::Upstream{3, "Slope Angle"}}}, {}});
    p.graph_elements.push_back({5, "TilenamesSource", {}, {}});
    p.graph_elements.push_back({6, "QuorlithLogoSource", {}, {}});
    p.graph_elements.push_back({7, "RandomSource", {}, {}});
    p.graph_elements.push_back({8, "GeoTiffFloatSource", {}, {{"pyramids_exist", 0.0f}}});

    // Fields: id, name, inputs as (element id, input name), output as (element id, output name),
    // node ids, and exported attributes as (element id, parameter name).
    p.derivative_graphs.push_back(
        {0, "Hillshade", {{1, "DEM"}}, {1, "Hillshade"}, {1}, {{1, "Azimuth"}, {1, "Elevation"}}});
    p.derivative_graphs.push_back(
        {1, "FastTPI", {{2, "DEM"}}, {2, "TPI"}, {2}, {{2, "Inner Radius"}, {2, "Outer Radius"}, {2, "Resolution"}}});
    p.derivative_graphs.push_back({2, "slope_angle", {{3, "DEM"}}, {3, "Slope Angle"}, {3}, {}});
    p.derivative_graphs.push_back({3, "aspect", {{3, "DEM"}}, {3, "Aspect"}, {3}, {}});

    ColormapSettings clipped;
    // 7/39 has no exact float value, so this checks that the written texture row reads back to the
    // same bits.
    clipped.colormap = ColormapId{7, 7.0f / 39.0f};
    clipped.range = {-12.5f, 830.25f};
    clipped.invert_colormap = false;
    clipped.lower_outliers = OutlierMode::Clamp;
    clipped.higher_outliers = OutlierMode::Mark;
    clipped.lower_outlier_color = {255, 0, 255, 255};
    clipped.higher_outlier_color = {255, 0, 255, 255};
    clipped.needs_rerange = false;
    // PercentClip carries a payload, unlike the Total and Custom modes used below.
    clipped.range_mode = range_mode::PercentClip{5.0f};

    // Copies clipped first, so higher_outlier_color stays magenta while the other fields are
    // overridden.
    ColormapSettings total = clipped;
    total.colormap = ColormapId{0, 0.0f};
    // A reversed range whose end is negative zero; the round trip must keep the sign of zero.
    total.range = {0.1f, -0.0f};
    total.invert_colormap = true;
    total.lower_outliers = OutlierMode::Drop;
    total.higher_outliers = OutlierMode::Fade;
    total.lower_outlier_color = {0, 0, 0, 0};
    total.needs_rerange = true;
    total.range_mode = range_mode::Total{};

    ColormapSettings deviations = clipped;
    deviations.colormap = ColormapId{39, 1.0f};
    // Extremes of magnitude test float formatting in the range.
    deviations.range = {1e20f, 3.0e-7f};
    deviations.range_mode = range_mode::StandardDeviations{2.0f};

    ColormapSettings custom = clipped;
    // The range of clipped, reversed.
    custom.range = {830.25f, -12.5f};
    custom.range_mode = range_mode::Custom{};

    SerializableMap first{0, "Map 1", true, {}};
    // Layer fields: id, name, output as (element id, output name), layer type, colormap,
    // derivative graph id, visible, opacity.
    first.layers.push_back({0, "dem", {0, "Float"}, TileDataKind::Float, clipped, std::nullopt, true, 1.0f});
    first.layers.push_back({1, "Hillshade", {1, "Hillshade"}, TileDataKind::Float, total, 0, true, 0.5f});
    // The only layer with neither colormap nor derivative graph id, and an Rgba tile kind.
    first.layers.push_back({2, "rgb", {8, "RGBA"}, TileDataKind::Rgba, std::nullopt, std::nullopt, false, 0.3f});
    first.layers.push_back({5, "Slope Angle", {3, "Slope Angle"}, TileDataKind::Float, deviations, 2, true, 1.0f});
    first.layers.push_back({6, "TPI", {2, "TPI"}, TileDataKind::Float, custom, 1, true, 0.75f});
    p.maps.push_back(std::move(first));
    // A second map with no layers, a newline in its name and a gap in the ids.
    p.maps.push_back({2, "Empty\nmap", false, {}});
    return p;
}

} // namespace quorlith::testing

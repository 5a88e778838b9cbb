#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/project_records/record_writing.h"
#include "controllers/project_records/toml_value.h"
#include "types/map_types/annotation_types.h"

namespace quorlith::project_file {

// One annotation layer of the project file's `annotations` list. Its geometry lives in
// the shapefile that `path` names.
struct SerializableAnnotation {
    std::uint64_t id = 0;
    std::string name;
    Color color{0, 0, 0, 255};
    bool visible = true;
    float display_size = 5.0f;
    float display_opacity = 0.75f;
    AnnotationType datatype = AnnotationType::Points;
    std::optional<std::filesystem::path> path; // set by the save after the export

    // Only the layer's name, colour, size, opacity, visibility and kind of data are read.
    static SerializableAnnotation from_layer(std::uint64_t id, const AnnotationLayer& layer);
    static SerializableAnnotation from_toml(const TomlValue& v);
    TomlValue to_toml() const;

    friend bool operator==(const SerializableAnnotation&, const SerializableAnnotation&) = default;
};

// "Points", "Areas", "BoundingBoxes", "Polygons"
std::string_view annotation_type_name(AnnotationType type);
AnnotationType read_annotation_type(const TomlValue& v);
void write_datatype_field(TomlValue& table, AnnotationType type);

// "annotations/Wrecks.shp" for a layer named Wrecks.
std::filesystem::path annotation_record_path(std::string_view layer_name);

WriteResult write_annotations(TomlValue& root, std::span<const SerializableAnnotation> annotations);
std::vector<SerializableAnnotation> read_annotation_list(const TomlValue& v);

} // namespace quorlith::project_file

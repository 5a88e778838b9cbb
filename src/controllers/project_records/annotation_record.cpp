/*
 * Converts annotation layers to and from flat TOML records under the keys in kKeys. A record is
 * built from a live layer with from_layer, or read back with from_toml, which matches each field
 * to its position in kKeys. to_toml writes the same keys in the same order. write_annotations
 * gathers the records into an "annotations" array on the root table, and read_annotation_list
 * reads that list back.
 */
#include "controllers/project_records/annotation_record.h"

#include "controllers/project_records/record_reading.h"
#include "controllers/project_records/toml_render.h"
#include "util/utf8.h"

namespace quorlith::project_file {
namespace {

constexpr std::string_view kKeys[] = {"id",       "name", "color", "visible", "display_size", "display_opacity",
                                      "datatype", "path"};
// The set bit is bit 7, the same as the index of "path" in kKeys.
constexpr RecordShape kShape{"SerializableAnnotation", kKeys, 1u << 7};
// The order must follow the AnnotationType numbering, because both directions cast between the
// enum and this index.
constexpr std::string_view kTypeNames[] = {"Points", "Areas", "BoundingBoxes", "Polygons"};

} // namespace

// Masking keeps the index within 0..3, so an out-of-range value such as 5 reads as index 1,
// "Areas", instead of running past the array.
std::string_view annotation_type_name(AnnotationType type) { return kTypeNames[static_cast<std::size_t>(type) & 3u]; }

AnnotationType read_annotation_type(const TomlValue& v) {
    return static_cast<AnnotationType>(read_unit_variant(v, kTypeNames));
}

void write_datatype_field(TomlValue& table, AnnotationType type) {
    table.add("datatype", TomlValue::string(std::string(annotation_type_name(type))));
}

// path is not set here and keeps its default.
SerializableAnnotation SerializableAnnotation::from_layer(std::uint64_t id, const AnnotationLayer& layer) {
    SerializableAnnotation a;
    a.id = id;
    a.name = to_valid_utf8(layer.name);
    a.color = layer.color;
    a.visible = layer.visible;
    a.display_size = layer.display_size;
    a.display_opacity = layer.display_opacity;
    a.datatype = layer.data.type();
    return a;
}

SerializableAnnotation SerializableAnnotation::from_toml(const TomlValue& v) {
    SerializableAnnotation a;
    // The field number is the key's position in kKeys, so the case numbers must track that array's
    // order.
    read_record(v, kShape, [&](std::size_t field, const TomlValue& value) {
        switch (field) {
        case 0: a.id = read_u64(value); break;
        case 1: a.name = read_string(value); break;
        case 2: a.color = read_color_value(value); break;
        case 3: a.visible = read_bool_value(value); break;
        case 4: a.display_size = read_f32_value(value); break;
        case 5: a.display_opacity = read_f32_value(value); break;
        case 6: a.datatype = read_annotation_type(value); break;
        case 7: a.path = read_path(value); break;
        }
    });
    return a;
}

TomlValue SerializableAnnotation::to_toml() const {
    TomlValue t = TomlValue::table_value();
    write_u64_field(t, "id", id);
    write_name_field(t, name);
    write_color_field(t, "color", color);
    write_bool_field(t, "visible", visible);
    write_f32_field(t, "display_size", display_size);
    write_f32_field(t, "display_opacity", display_opacity);
    write_datatype_field(t, datatype);
    write_path_field(t, path);
    return t;
}

// The layer name is used as given, so "roads" becomes annotations/roads.shp.
std::filesystem::path annotation_record_path(std::string_view layer_name) {
    return std::filesystem::path("annotations") / (std::string(layer_name) + ".shp");
}

WriteResult write_annotations(TomlValue& root, std::span<const SerializableAnnotation> annotations) {
    TomlValue list = TomlValue::array_value();
    return capture_write([&] {
        // The array is filled completely before it is added under "annotations" on the next line.
        for (const SerializableAnnotation& a : annotations) list.array.push_back(a.to_toml());
        root.add("annotations", std::move(list));
    });
}

std::vector<SerializableAnnotation> read_annotation_list(const TomlValue& v) {
    return read_list(v, SerializableAnnotation::from_toml);
}

} // namespace quorlith::project_file

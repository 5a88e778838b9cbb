/*
 * Converts maps and their layers into records, and those records to and from TOML tables. from_map
 * builds one SerializableLayer per RenderLayer, keeping their order. to_toml nests the layer
 * tables under "layers" and writes a layer's colormap settings through the colormap record
 * functions. On reading, ReadLimits passes from read_map_list through each map and layer down to
 * colormap_settings_from_toml. write_maps and read_map_list handle the root's "maps" array.
 */
#include "controllers/project_records/map_record.h"

#include "controllers/project_records/colormap_settings_record.h"
#include "types/map_types/map_instance_types.h"

namespace quorlith::project_file {
namespace {

constexpr std::string_view kMapKeys[] = {"id", "name", "visible", "layers"};
constexpr RecordShape kMapShape{"SerializableMap", kMapKeys, 0};
constexpr std::string_view kLayerKeys[] = {
    "id", "name", "output", "layer_type", "colormap", "derivative_graph_id", "visible", "opacity"};
// Bits 4 and 5 let colormap and derivative_graph_id be missing. These are the two fields that
// to_toml leaves out when they are empty.
constexpr RecordShape kLayerShape{"SerializableLayer", kLayerKeys, (1u << 4) | (1u << 5)};
constexpr std::string_view kKindNames[] = {"Float", "Rgba"};

} // namespace

// Masks the value to one bit, so the index always stays within the two names.
std::string_view tile_data_kind_name(TileDataKind kind) { return kKindNames[static_cast<std::size_t>(kind) & 1u]; }

TileDataKind read_tile_data_kind(const TomlValue& v) {
    return static_cast<TileDataKind>(read_unit_variant(v, kKindNames));
}

SerializableLayer SerializableLayer::from_layer(const RenderLayer& layer) {
    SerializableLayer l;
    // Only a layer with a derivative graph gets an id here; otherwise the optional stays empty and
    // no key is written for it.
    if (layer.derivative_graph_id) l.derivative_graph_id = layer.derivative_graph_id->value;
    l.name = layer.name;
    l.output = {layer.output.source_id.value, std::string(layer.output.name)};
    l.colormap = layer.colormap;
    l.id = layer.id;
    l.opacity = layer.opacity;
    l.layer_type = layer.layer_type;
    l.visible = layer.visible;
    return l;
}

SerializableLayer SerializableLayer::from_toml(const TomlValue& v, const ReadLimits& limits) {
    SerializableLayer l;
    read_record(v, kLayerShape, [&](std::size_t field, const TomlValue& value) {
        switch (field) {
        case 0: l.id = read_u64(value); break;
        case 1: l.name = read_string(value); break;
        case 2: l.output = read_output_pair(value); break;
        case 3: l.layer_type = read_tile_data_kind(value); break;
        // A known colormap count then bounds the colormap index and resets the texture row.
        case 4: l.colormap = colormap_settings_from_toml(value, limits); break;
        case 5: l.derivative_graph_id = read_u64(value); break;
        case 6: l.visible = read_bool_value(value); break;
        case 7: l.opacity = read_f32_value(value); break;
        }
    });
    return l;
}

TomlValue SerializableLayer::to_toml() const {
    TomlValue t = TomlValue::table_value();
    write_u64_field(t, "id", id);
    write_name_field(t, name);
    write_output_field(t, output);
    t.add("layer_type", TomlValue::string(std::string(tile_data_kind_name(layer_type))));
    if (colormap) t.add("colormap", colormap_settings_to_toml(*colormap));
    if (derivative_graph_id) write_u64_field(t, "derivative_graph_id", *derivative_graph_id);
    write_bool_field(t, "visible", visible);
    write_f32_field(t, "opacity", opacity);
    return t;
}

SerializableMap SerializableMap::from_map(MapId id, const MapInstance& map) {
    SerializableMap m;
    m.id = id.value;
    m.name = map.name;
    m.visible = map.visible;
    // Layers are copied in the map's order, which is the draw order the record keeps.
    for (const RenderLayer& layer : map.layers) m.layers.push_back(SerializableLayer::from_layer(layer));
    return m;
}

SerializableMap SerializableMap::from_toml(const TomlValue& v, const ReadLimits& limits) {
    SerializableMap m;
    read_record(v, kMapShape, [&](std::size_t field, const TomlValue& value) {
        switch (field) {
        case 0: m.id = read_u64(value); break;
        case 1: m.name = read_string(value); break;
        case 2: m.visible = read_bool_value(value); break;
        case 3: m.layers = read_layer_list(value, limits); break;
        }
    });
    return m;
}

TomlValue SerializableMap::to_toml() const {
    TomlValue t = TomlValue::table_value();
    write_u64_field(t, "id", id);
    write_name_field(t, name);
    write_bool_field(t, "visible", visible);
    TomlValue list = TomlValue::array_value();
    for (const SerializableLayer& l : layers) list.array.push_back(l.to_toml());
    t.add("layers", std::move(list));
    return t;
}

WriteResult write_maps(TomlValue& root, std::span<const SerializableMap> maps) {
    TomlValue list = TomlValue::array_value();
    // root receives "maps" only after every map and its layers have converted.
    return capture_write([&] {
        for (const SerializableMap& m : maps) list.array.push_back(m.to_toml());
        root.add("maps", std::move(list));
    });
}

std::vector<SerializableMap> read_map_list(const TomlValue& v, const ReadLimits& limits) {
    // The limits are captured by reference and passed to each map, and through each map to each
    // layer's colormap.
    return read_list(v, [&](const TomlValue& e) { return SerializableMap::from_toml(e, limits); });
}

std::vector<SerializableLayer> read_layer_list(const TomlValue& v, const ReadLimits& limits) {
    return read_list(v, [&](const TomlValue& e) { return SerializableLayer::from_toml(e, limits); });
}

} // namespace quorlith::project_file

/*
 * Declares the map and layer records of the project file and their TOML readers and writers. A
 * SerializableMap holds its layers. Each layer points at a graph element output by id and slot
 * name, and may carry colormap settings and a derivative graph id. The reading functions take
 * ReadLimits, which ends up at each layer's colormap.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controllers/project_records/record_reading.h"
#include "controllers/project_records/record_writing.h"
#include "controllers/project_records/toml_value.h"
#include "types/map_types/render_layer.h"

namespace quorlith {
struct MapId;
struct MapInstance;
} // namespace quorlith

namespace quorlith::project_file {

// One drawn layer: the output it shows is a graph element's id and slot name.
struct SerializableLayer {
    std::uint64_t id = 0;
    std::string name;
    // Source id and output slot name.
    std::pair<std::uint64_t, std::string> output;
    // Written as the name "Float" or "Rgba".
    TileDataKind layer_type = TileDataKind::Float;
    // When empty, no "colormap" key is written, and a file without that key reads back as empty.
    std::optional<ColormapSettings> colormap;
    // Written only when set, and allowed to be missing on reading.
    std::optional<std::uint64_t> derivative_graph_id;
    bool visible = true;
    float opacity = 1.0f;

    static SerializableLayer from_layer(const RenderLayer& layer);
    // The limits are used only by the colormap reader.
    static SerializableLayer from_toml(const TomlValue& v, const ReadLimits& limits = {});
    TomlValue to_toml() const;

    friend bool operator==(const SerializableLayer&, const SerializableLayer&) = default;
};

// One map with its layers in draw order, the first lowest.
struct SerializableMap {
    std::uint64_t id = 0;
    std::string name;
    bool visible = true;
    std::vector<SerializableLayer> layers;

    static SerializableMap from_map(MapId id, const MapInstance& map);
    // Each layer is read with the same limits.
    static SerializableMap from_toml(const TomlValue& v, const ReadLimits& limits = {});
    TomlValue to_toml() const;

    friend bool operator==(const SerializableMap&, const SerializableMap&) = default;
};

std::string_view tile_data_kind_name(TileDataKind kind); // "Float", "Rgba"
TileDataKind read_tile_data_kind(const TomlValue& v);

WriteResult write_maps(TomlValue& root, std::span<const SerializableMap> maps);
std::vector<SerializableMap> read_map_list(const TomlValue& v, const ReadLimits& limits = {});
std::vector<SerializableLayer> read_layer_list(const TomlValue& v, const ReadLimits& limits = {});

} // namespace quorlith::project_file

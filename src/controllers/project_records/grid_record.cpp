/*
 * Converts grid metadata into SerializableGrid records, and those records to and from TOML tables,
 * reading each field by its position in kKeys. write_grids places the records under the root key
 * "grids", and read_grid_list reads that array back. grid_record_path gives the relative path
 * under "grids" where a grid file is placed.
 */
#include "controllers/project_records/grid_record.h"

#include "controllers/project_records/record_reading.h"
#include "types/map_types/grid_types.h"
#include "util/utf8.h"

namespace quorlith::project_file {
namespace {

constexpr std::string_view kKeys[] = {"id", "name", "path", "source_id"};
// Bit 3 makes source_id the only key that may be missing, and to_toml leaves it out when it is
// empty.
constexpr RecordShape kShape{"SerializableGrid", kKeys, 1u << 3};

} // namespace

SerializableGrid SerializableGrid::from_grid(std::uint64_t id, const GridMetadata& grid) {
    SerializableGrid g;
    g.id = id;
    // The name is passed through to_valid_utf8 before it is stored.
    g.name = to_valid_utf8(grid.name);
    g.path = grid.path;
    if (grid.source_id()) g.source_id = grid.source_id()->value;
    return g;
}

SerializableGrid SerializableGrid::from_toml(const TomlValue& v) {
    SerializableGrid g;
    read_record(v, kShape, [&](std::size_t field, const TomlValue& value) {
        switch (field) {
        case 0: g.id = read_u64(value); break;
        case 1: g.name = read_string(value); break;
        case 2: g.path = read_path(value); break;
        case 3: g.source_id = read_u64(value); break;
        }
    });
    return g;
}

TomlValue SerializableGrid::to_toml() const {
    TomlValue t = TomlValue::table_value();
    write_u64_field(t, "id", id);
    write_name_field(t, name);
    t.add("path", path_value(path));
    if (source_id) write_u64_field(t, "source_id", *source_id);
    return t;
}

std::filesystem::path grid_record_path(const std::filesystem::path& grid_file) {
    // Only the file name is kept; the grid's folder does not appear in the result.
    return std::filesystem::path("grids") / grid_file.filename();
}

WriteResult write_grids(TomlValue& root, std::span<const SerializableGrid> grids) {
    TomlValue list = TomlValue::array_value();
    return capture_write([&] {
        for (const SerializableGrid& g : grids) list.array.push_back(g.to_toml());
        root.add("grids", std::move(list));
    });
}

std::vector<SerializableGrid> read_grid_list(const TomlValue& v) { return read_list(v, SerializableGrid::from_toml); }

} // namespace quorlith::project_file

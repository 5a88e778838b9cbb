/*
 * Reads and writes the root record of a project file. parse_project_file skips a leading UTF-8
 * byte-order mark, parses the rest as TOML, and hands the root table to from_toml. from_toml reads
 * each field through read_record and checks every id-bearing list for repeated ids once it is
 * read. Any ReadError thrown on the way gets a shared copy of the full text attached and becomes
 * the error result. For writing, to_toml builds the document table, must turns each list writer's
 * WriteResult into a thrown WriteFailure, and render_project_file catches that as its WriteError
 * result.
 */
#include "controllers/project_records/project_record.h"

#include <memory>
#include <unordered_set>

#include "controllers/project_records/toml_parse.h"
#include "controllers/project_records/toml_render.h"

namespace quorlith::project_file {
namespace {

// The position of a key here is the field index that from_toml switches on, and to_toml adds the
// keys in this same order.
constexpr std::string_view kKeys[] = {"projection_code", "current_map_position", "coord_display_mode", "annotations",
                                      "grids",           "graph_elements",       "derivative_graphs",  "maps"};
// No optional bits are set, so a table missing any of the eight keys fails with the missing-field
// error.
constexpr RecordShape kShape{"SerializableProject", kKeys, 0};
// The index of a name is the numeric value of its CoordDisplayMode, in both directions:
// read_coord_display_mode casts the index to the enum, and coord_display_mode_name casts the enum
// back to an index.
constexpr std::string_view kModeNames[] = {"DecimalDegrees", "DecimalMinutes", "DegressMinutesSeconds"};

// Records of one kind are told apart by their ids; a second record with an id would be
// taken for the first, or silently replace it.
template <typename Record>
void refuse_duplicate_ids(const TomlValue& list, const std::vector<Record>& records, std::string_view kind) {
    // Records are checked in list order, and the error points at the second holder of an id. For
    // example, grid ids [3, 5, 3] fail at element 2 with "duplicate grid id 3". If there is no
    // element at that index, the error falls back to the whole list.
    std::unordered_set<std::uint64_t> seen;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!seen.insert(records[i].id).second)
            fail(i < list.array.size() ? &list.array[i] : &list,
                 "duplicate " + std::string(kind) + " id " + std::to_string(records[i].id));
}

// Layer ids are unique across all maps; the error points at the map holding the second one.
void refuse_duplicate_layer_ids(const TomlValue& list, const std::vector<SerializableMap>& maps) {
    // One set is shared by every map, so layer id 4 in map 0 and again in map 2 fails, pointing at
    // map 2.
    std::unordered_set<std::uint64_t> seen;
    for (std::size_t i = 0; i < maps.size(); ++i)
        for (const SerializableLayer& layer : maps[i].layers)
            if (!seen.insert(layer.id).second)
                fail(i < list.array.size() ? &list.array[i] : &list, "duplicate layer id " + std::to_string(layer.id));
}

// A WriteResult that holds a value is an error, so it is thrown, and the rest of to_toml is
// abandoned.
void must(const WriteResult& r) {
    if (r) throw WriteFailure(r->message);
}

} // namespace

std::string_view coord_display_mode_name(CoordDisplayMode mode) {
    // The modulo keeps the index inside the three names for any enum value, so a value of 4 would
    // give "DecimalMinutes".
    return kModeNames[static_cast<std::size_t>(mode) % 3];
}

CoordDisplayMode read_coord_display_mode(const TomlValue& v) {
    // Both "DecimalMinutes" and the table form DecimalMinutes = {} are accepted.
    return static_cast<CoordDisplayMode>(read_unit_variant(v, kModeNames));
}

SerializableProject SerializableProject::from_toml(const TomlValue& root, const ReadLimits& limits) {
    SerializableProject p;
    // Table keys may come in any order; read_record calls back with the index of each key in
    // kKeys.
    read_record(root, kShape, [&](std::size_t field, const TomlValue& value) {
        switch (field) {
        case 0: p.projection_code = read_u32(value); break;
        case 1: {
            // Fewer than three elements fail with the invalid-length error at the first missing
            // one. Elements after the third are never read.
            const TupleReader t(value, "a tuple of size 3");
            for (std::size_t i = 0; i < 3; ++i) p.current_map_position[i] = read_f64_value(t.element(i));
            break;
        }
        case 2: p.coord_display_mode = read_coord_display_mode(value); break;
        case 3:
            p.annotations = read_annotation_list(value);
            refuse_duplicate_ids(value, p.annotations, "annotation");
            break;
        case 4:
            p.grids = read_grid_list(value);
            refuse_duplicate_ids(value, p.grids, "grid");
            break;
        case 5:
            p.graph_elements = read_graph_element_list(value);
            refuse_duplicate_ids(value, p.graph_elements, "graph element");
            break;
        case 6:
            p.derivative_graphs = read_derivative_graph_list(value);
            refuse_duplicate_ids(value, p.derivative_graphs, "derivative graph");
            break;
        case 7:
            // Only the maps receive the limits, such as the colormap count their layers are
            // checked against.
            p.maps = read_map_list(value, limits);
            refuse_duplicate_ids(value, p.maps, "map");
            // This runs after the map ids are checked, so a repeated map id is reported before a
            // repeated layer id.
            refuse_duplicate_layer_ids(value, p.maps);
            break;
        }
    });
    return p;
}

TomlValue SerializableProject::to_toml() const {
    TomlValue root = TomlValue::table_value();
    root.add("projection_code", TomlValue::integer_value(projection_code));
    TomlValue position = TomlValue::array_value();
    for (double d : current_map_position) position.array.push_back(TomlValue::float_value(d));
    root.add("current_map_position", std::move(position));
    root.add("coord_display_mode", TomlValue::string(std::string(coord_display_mode_name(coord_display_mode))));
    must(write_annotations(root, annotations));
    must(write_grids(root, grids));
    must(write_graph_elements(root, graph_elements));
    must(write_derivative_graphs(root, derivative_graphs));
    must(write_maps(root, maps));
    return root;
}

std::variant<SerializableProject, ProjectFileError> parse_project_file(std::string_view text,
                                                                       const ReadLimits& limits) {
    // The copy keeps the byte-order mark, so that error positions and the quoted line refer to the
    // text the caller passed.
    auto whole = std::make_shared<const std::string>(text);
    std::size_t offset = 0;
    if (text.starts_with("\xEF\xBB\xBF")) offset = 3;
    // The byte-order mark's offset is passed along with the remaining text, and the syntax error's
    // position is then used directly as a place in the full copy.
    auto parsed = parse_toml_document(text.substr(offset), offset);
    if (auto* syntax = std::get_if<TomlSyntaxError>(&parsed)) {
        ProjectFileError e;
        e.message = std::move(syntax->message);
        // The range is empty, so diagnostic() marks a single caret at that byte.
        e.range = ByteRange{syntax->position, syntax->position};
        e.text = whole;
        return e;
    }
    try {
        return SerializableProject::from_toml(std::get<TomlValue>(parsed), limits);
    } catch (ReadError& e) {
        e.error.text = whole;
        return std::move(e.error);
    }
}

std::variant<std::string, WriteError> render_project_file(const SerializableProject& project) {
    try {
        // A WriteFailure from must or from any value builder inside to_toml ends up here and
        // becomes the WriteError result.
        return render_document(project.to_toml());
    } catch (const WriteFailure& f) {
        return f.error;
    }
}

} // namespace quorlith::project_file

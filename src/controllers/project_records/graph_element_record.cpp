/*
 * Converts nodes of the source graph into SerializableGraphElement records, and those records to
 * and from TOML tables. from_source asks a TileSource for its declared inputs, their upstream
 * slots and its parameter values. to_toml writes only the inputs that are connected and the
 * parameters that have a value, each as a two-element array. from_toml reads each field by its
 * position in kKeys, using the pair readers for the two assignment lists. write_graph_elements and
 * read_graph_element_list handle the root's "graph_elements" array.
 */
#include "controllers/project_records/graph_element_record.h"

#include "controllers/project_records/record_reading.h"
#include "types/map_types/source_traits.h"

namespace quorlith::project_file {
namespace {

constexpr std::string_view kKeys[] = {"id", "name", "input_assignments", "parameter_assignments"};
constexpr RecordShape kShape{"SerializableGraphElement", kKeys, 0};
// Expected-shape text shared by both pair readers; it names what a malformed entry should have
// been.
constexpr std::string_view kPair = "a tuple of size 2";

} // namespace

// Reads [input name, [source id, slot]]. The upstream read here is always set.
SerializableGraphElement::InputAssignment read_input_assignment(const TomlValue& v) {
    const TupleReader t(v, kPair);
    std::string input = read_string(t.element(0));
    return {std::move(input), read_output_pair(t.element(1))};
}

// Reads [parameter name, value]. The value read here is always present.
SerializableGraphElement::ParameterAssignment read_parameter_assignment(const TomlValue& v) {
    const TupleReader t(v, kPair);
    std::string parameter = read_string(t.element(0));
    return {std::move(parameter), read_f32_value(t.element(1))};
}

std::vector<SerializableGraphElement::InputAssignment> read_input_assignment_list(const TomlValue& v) {
    return read_list(v, read_input_assignment);
}

std::vector<SerializableGraphElement::ParameterAssignment> read_parameter_assignment_list(const TomlValue& v) {
    return read_list(v, read_parameter_assignment);
}

SerializableGraphElement SerializableGraphElement::from_source(SourceId id, const TileSource& node) {
    SerializableGraphElement e;
    e.name = std::string(node.name());
    // Walks the node's declared inputs, so an input with no connection still gets an entry, with
    // an empty upstream.
    for (const SlotDescriptor& input : node.inputs()) {
        std::optional<Upstream> upstream;
        if (const std::optional<SlotId> slot = node.get_input(input.name))
            upstream = Upstream{slot->source_id.value, std::string(slot->name)};
        e.input_assignments.emplace_back(std::string(input.name), std::move(upstream));
    }
    // Every parameter name gets an entry, and the optional value from get_parameter is stored as
    // it comes.
    for (std::string_view parameter : node.parameter_names())
        e.parameter_assignments.emplace_back(std::string(parameter), node.get_parameter(parameter));
    e.id = id.value;
    return e;
}

SerializableGraphElement SerializableGraphElement::from_toml(const TomlValue& v) {
    SerializableGraphElement e;
    read_record(v, kShape, [&](std::size_t field, const TomlValue& value) {
        switch (field) {
        case 0: e.id = read_u64(value); break;
        case 1: e.name = read_string(value); break;
        case 2: e.input_assignments = read_input_assignment_list(value); break;
        case 3: e.parameter_assignments = read_parameter_assignment_list(value); break;
        }
    });
    return e;
}

TomlValue SerializableGraphElement::to_toml() const {
    TomlValue t = TomlValue::table_value();
    write_u64_field(t, "id", id);
    write_name_field(t, name);
    TomlValue inputs = TomlValue::array_value();
    // Unconnected inputs are skipped, so the written array holds only connected inputs.
    for (const auto& [input, upstream] : input_assignments)
        if (upstream)
            inputs.array.push_back(TomlValue::array_value({string_value(input), output_pair_value(*upstream)}));
    t.add("input_assignments", std::move(inputs));
    TomlValue parameters = TomlValue::array_value();
    for (const auto& [parameter, value] : parameter_assignments)
        if (value) parameters.array.push_back(TomlValue::array_value({string_value(parameter), f32_value(*value)}));
    t.add("parameter_assignments", std::move(parameters));
    return t;
}

WriteResult write_graph_elements(TomlValue& root, std::span<const SerializableGraphElement> elements) {
    TomlValue list = TomlValue::array_value();
    // root receives "graph_elements" only after every element has converted.
    return capture_write([&] {
        for (const SerializableGraphElement& e : elements) list.array.push_back(e.to_toml());
        root.add("graph_elements", std::move(list));
    });
}

std::vector<SerializableGraphElement> read_graph_element_list(const TomlValue& v) {
    return read_list(v, SerializableGraphElement::from_toml);
}

} // namespace quorlith::project_file

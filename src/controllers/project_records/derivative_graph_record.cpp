/*
 * Turns a DerivativeGraph into a SerializableDerivativeGraph, and that record into a TOML table
 * and back. from_derivative_graph copies source ids as plain numbers together with slot names.
 * to_toml writes slots as [source id, name] pairs and nodes as an array of numbers, while
 * from_toml reads each field by its position in kKeys. write_derivative_graphs gathers every
 * record under the root key "derivative_graphs", and read_derivative_graph_list reads such an
 * array back.
 */
#include "controllers/project_records/derivative_graph_record.h"

#include "controllers/project_records/record_reading.h"
#include "gui/map/infrastructure/derivatives.h"

namespace quorlith::project_file {
namespace {

constexpr std::string_view kKeys[] = {"id", "name", "input", "output", "nodes", "exported_attributes"};
// No field is optional: all six keys must be present, even when a list is empty.
constexpr RecordShape kShape{"SerializableDerivativeGraph", kKeys, 0};

} // namespace

void write_slot_list_field(TomlValue& table, std::string_view key,
                           const std::vector<SerializableDerivativeGraph::Slot>& slots) {
    TomlValue list = TomlValue::array_value();
    // Each slot takes the same pair form as the output field, which read_output_pair reads back.
    for (const auto& slot : slots) list.array.push_back(output_pair_value(slot));
    table.add(std::string(key), std::move(list));
}

std::vector<SerializableDerivativeGraph::Slot> read_slot_pair_list(const TomlValue& v) {
    return read_list(v, read_output_pair);
}

std::vector<std::uint64_t> read_source_id_list(const TomlValue& v) { return read_list(v, read_u64); }

SerializableDerivativeGraph SerializableDerivativeGraph::from_derivative_graph(std::uint64_t id,
                                                                               const DerivativeGraph& graph) {
    SerializableDerivativeGraph g;
    g.id = id;
    g.name = graph.name;
    // Input slots keep their order, and each name is copied into an owned string.
    for (const SlotId& slot : graph.inputs) g.input.emplace_back(slot.source_id.value, std::string(slot.name));
    g.output = {graph.output.source_id.value, std::string(graph.output.name)};
    for (SourceId node : graph.nodes) g.nodes.push_back(node.value);
    // Each exported attribute keeps its node id and its attribute name as one slot pair.
    for (const auto& [node, attribute] : graph.exported_attributes)
        g.exported_attributes.emplace_back(node.value, attribute);
    return g;
}

SerializableDerivativeGraph SerializableDerivativeGraph::from_toml(const TomlValue& v) {
    SerializableDerivativeGraph g;
    read_record(v, kShape, [&](std::size_t field, const TomlValue& value) {
        switch (field) {
        case 0: g.id = read_u64(value); break;
        case 1: g.name = read_string(value); break;
        case 2: g.input = read_slot_pair_list(value); break;
        case 3: g.output = read_output_pair(value); break;
        case 4: g.nodes = read_source_id_list(value); break;
        case 5: g.exported_attributes = read_slot_pair_list(value); break;
        }
    });
    return g;
}

TomlValue SerializableDerivativeGraph::to_toml() const {
    TomlValue t = TomlValue::table_value();
    write_u64_field(t, "id", id);
    write_name_field(t, name);
    write_slot_list_field(t, "input", input);
    write_output_field(t, output);
    TomlValue node_list = TomlValue::array_value();
    for (std::uint64_t node : nodes) node_list.array.push_back(u64_value(node));
    t.add("nodes", std::move(node_list));
    write_slot_list_field(t, "exported_attributes", exported_attributes);
    return t;
}

WriteResult write_derivative_graphs(TomlValue& root, std::span<const SerializableDerivativeGraph> graphs) {
    TomlValue list = TomlValue::array_value();
    // The list is added to root only after every graph has converted, so if any to_toml throws,
    // root gets no partial "derivative_graphs" entry.
    return capture_write([&] {
        for (const SerializableDerivativeGraph& g : graphs) list.array.push_back(g.to_toml());
        root.add("derivative_graphs", std::move(list));
    });
}

std::vector<SerializableDerivativeGraph> read_derivative_graph_list(const TomlValue& v) {
    return read_list(v, SerializableDerivativeGraph::from_toml);
}

} // namespace quorlith::project_file

#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controllers/project_records/record_writing.h"
#include "controllers/project_records/toml_value.h"

namespace quorlith {
struct DerivativeGraph;
}

namespace quorlith::project_file {

// The nodes one derivative kind created, its input and output slots and the node
// parameters it offers. Source ids are those of the file's graph element records.
struct SerializableDerivativeGraph {
    using Slot = std::pair<std::uint64_t, std::string>; // source id, slot or attribute name

    std::uint64_t id = 0;
    std::string name;
    std::vector<Slot> input; // the derivative node's own input slots
    Slot output;
    std::vector<std::uint64_t> nodes;
    std::vector<Slot> exported_attributes;

    static SerializableDerivativeGraph from_derivative_graph(std::uint64_t id, const DerivativeGraph& graph);
    static SerializableDerivativeGraph from_toml(const TomlValue& v);
    TomlValue to_toml() const;

    friend bool operator==(const SerializableDerivativeGraph&, const SerializableDerivativeGraph&) = default;
};

// `input` and `exported_attributes`: arrays of [source id, name].
void write_slot_list_field(TomlValue& table, std::string_view key,
                           const std::vector<SerializableDerivativeGraph::Slot>& slots);
std::vector<SerializableDerivativeGraph::Slot> read_slot_pair_list(const TomlValue& v);
std::vector<std::uint64_t> read_source_id_list(const TomlValue& v);

WriteResult write_derivative_graphs(TomlValue& root, std::span<const SerializableDerivativeGraph> graphs);
std::vector<SerializableDerivativeGraph> read_derivative_graph_list(const TomlValue& v);

} // namespace quorlith::project_file

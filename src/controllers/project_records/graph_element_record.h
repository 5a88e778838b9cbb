#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "controllers/project_records/record_writing.h"
#include "controllers/project_records/toml_value.h"

namespace quorlith {
class TileSource;
struct SourceId;
} // namespace quorlith

namespace quorlith::project_file {

// One node of the source graph: its kind, the upstream output on each input and the
// value of each parameter. Ids only connect the records of one file.
struct SerializableGraphElement {
    using Upstream = std::pair<std::uint64_t, std::string>; // source id, output slot name
    using InputAssignment = std::pair<std::string, std::optional<Upstream>>;
    using ParameterAssignment = std::pair<std::string, std::optional<float>>;

    std::uint64_t id = 0;
    std::string name; // the node's kind, as TileSource::name answers it
    std::vector<InputAssignment> input_assignments;
    std::vector<ParameterAssignment> parameter_assignments;

    // Reads the node's wiring and parameters (taking the node's own locks).
    static SerializableGraphElement from_source(SourceId id, const TileSource& node);
    static SerializableGraphElement from_toml(const TomlValue& v);
    // An input without upstream and a parameter without value have no TOML form: their
    // pairs are left out, and such a file reads back as the same node state.
    TomlValue to_toml() const;

    friend bool operator==(const SerializableGraphElement&, const SerializableGraphElement&) = default;
};

// Each entry [name, [source id, slot]] or [name, value]; a file cannot leave either out.
SerializableGraphElement::InputAssignment read_input_assignment(const TomlValue& v);
SerializableGraphElement::ParameterAssignment read_parameter_assignment(const TomlValue& v);
std::vector<SerializableGraphElement::InputAssignment> read_input_assignment_list(const TomlValue& v);
std::vector<SerializableGraphElement::ParameterAssignment> read_parameter_assignment_list(const TomlValue& v);

WriteResult write_graph_elements(TomlValue& root, std::span<const SerializableGraphElement> elements);
std::vector<SerializableGraphElement> read_graph_element_list(const TomlValue& v);

} // namespace quorlith::project_file

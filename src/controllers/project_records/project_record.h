#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "controllers/project_records/annotation_record.h"
#include "controllers/project_records/derivative_graph_record.h"
#include "controllers/project_records/graph_element_record.h"
#include "controllers/project_records/grid_record.h"
#include "controllers/project_records/map_record.h"
#include "controllers/project_records/record_reading.h"
#include "controllers/project_records/record_writing.h"
#include "gui/map/coordinate_readout.h"

namespace quorlith::project_file {

// The root record of project.toml.
struct SerializableProject {
    std::uint32_t projection_code = 0;
    std::array<double, 3> current_map_position{0.0, 0.0, 0.0}; // centre x, centre y, zoom exponent
    CoordDisplayMode coord_display_mode = CoordDisplayMode::DecimalDegrees;
    std::vector<SerializableAnnotation> annotations;
    std::vector<SerializableGrid> grids;
    std::vector<SerializableGraphElement> graph_elements;
    std::vector<SerializableDerivativeGraph> derivative_graphs;
    std::vector<SerializableMap> maps;

    static SerializableProject from_toml(const TomlValue& root, const ReadLimits& limits = {});
    // The document table, keys in field order; throws WriteFailure.
    TomlValue to_toml() const;

    friend bool operator==(const SerializableProject&, const SerializableProject&) = default;
};

std::string_view coord_display_mode_name(CoordDisplayMode mode);
CoordDisplayMode read_coord_display_mode(const TomlValue& v);

// The whole text of project.toml (a leading UTF-8 byte-order mark is skipped) to the root
// record, or the first error, which carries the text.
std::variant<SerializableProject, ProjectFileError> parse_project_file(std::string_view text,
                                                                       const ReadLimits& limits = {});

// The text to write as project.toml, or the writer's refusal.
std::variant<std::string, WriteError> render_project_file(const SerializableProject& project);

} // namespace quorlith::project_file

#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controllers/project_records/record_writing.h"
#include "controllers/project_records/toml_value.h"

namespace quorlith {
struct GridMetadata;
}

namespace quorlith::project_file {

// One grid of the project file's `grids` list.
struct SerializableGrid {
    std::uint64_t id = 0;
    std::string name;
    std::filesystem::path path; // relative to the project folder once the save has set it
    std::optional<std::uint64_t> source_id;

    // The path is the grid's own file path until the save replaces it.
    static SerializableGrid from_grid(std::uint64_t id, const GridMetadata& grid);
    // Table or array form; throws ReadError.
    static SerializableGrid from_toml(const TomlValue& v);
    // Throws WriteFailure.
    TomlValue to_toml() const;

    friend bool operator==(const SerializableGrid&, const SerializableGrid&) = default;
};

// "grids/dem.tif" for a grid file .../dem.tif.
std::filesystem::path grid_record_path(const std::filesystem::path& grid_file);

WriteResult write_grids(TomlValue& root, std::span<const SerializableGrid> grids);
std::vector<SerializableGrid> read_grid_list(const TomlValue& v);

} // namespace quorlith::project_file

#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "types/map_types/project_projection.h"
#include "types/map_types/tile_data.h"

namespace quorlith {

struct GridId {
    std::uint64_t value = 0;
    friend constexpr auto operator<=>(const GridId&, const GridId&) = default;
};

// The next id of the process-wide grid counter (starts at 0).
GridId next_grid_id();

enum class PyramidStatus : std::uint8_t { Yes = 0, Converting = 1, No = 2 };

// A GeoTIFF file loaded into the project, with the facts learnt from opening it once.
struct GridMetadata {
    GridId id;
    std::string name;
    std::filesystem::path path;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> resolution; // columns, rows
    std::optional<Extent> extent;
    std::optional<std::uint32_t> epsg_code;
    // Filled only when open is asked to match: the EPSG code of the database projection that
    // draws the grid in its own axes, the grid's own code when the database holds it, else a code
    // whose projection computes what the grid's does. None when nothing matches.
    std::optional<std::uint32_t> matching_epsg_code;
    std::optional<std::string> load_error;
    bool is_rgba = false;
    PyramidStatus pyramid_status = PyramidStatus::No;

    // Opens the file to learn its facts; never fails: a file that does not open gives a
    // record carrying the error text. Defined with the GeoTIFF source, which reads files
    // (gui/map/infrastructure/sources/geotiff_source.cpp); callers include that header.
    // match_projection: also find matching_epsg_code, which for a grid without a known code
    // searches the projection database.
    static GridMetadata open(const std::filesystem::path& path, const ProjectProjection& project,
                             bool match_projection = false);

    // The grid's source node, once it is shown; recording a second id is fatal.
    const std::optional<SourceId>& source_id() const { return source_id_; }
    void set_source_id(SourceId source);

private:
    std::optional<SourceId> source_id_;
};

// The file name without its trailing ".tif" endings, then ".tiff" endings (case-sensitive).
std::string grid_display_name(const std::filesystem::path& path);

} // namespace quorlith

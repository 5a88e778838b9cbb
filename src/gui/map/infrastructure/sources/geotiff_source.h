#pragma once
// A GeoTIFF grid as a node of the source graph.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/map/infrastructure/sources/geotiff_georef.h"
#include "gui/map/infrastructure/sources/geotiff_tile_loader.h"
#include "types/map_types/grid_types.h"
#include "types/map_types/project_projection.h"
#include "types/map_types/source_traits.h"
#include "types/multilock.h"

namespace quandrel {
class ChunkCache;
}

namespace quorlith {

struct OverviewRef {
    enum class File : std::uint8_t { Main = 0, Sidecar = 1 };
    File file = File::Main;
    std::size_t index = 0;
    friend bool operator==(const OverviewRef&, const OverviewRef&) = default;
};

// One full-resolution image of the file.
struct GeoTiffImage {
    MapProjectionHandle projection;
    std::vector<OverviewRef> overviews;
    std::optional<std::uint32_t> epsg_code;
    std::optional<std::uint32_t> geographic_code; // the EPSG geographic system the GeoKeys name
    ProjectProjection project;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    Extent extent;
    std::size_t directory_index = 0;
    Matrix4 model_to_pixel{};
};

// Parsed directories of the grid file (and its sidecar) for one load step at a time.
struct DirectorySet;
// The load steps of a source that are made and not yet run or dropped, per tile row, with the
// bands of strips or tiles their loads pinned in the chunk cache.
class PendingRows;

inline constexpr char kUnsupportedChannels[] = "Unsupported Channel count/layout";
inline constexpr char kInsufficientProjection[] = "Insufficient Projection information.";
inline constexpr char kMissingSidecar[] = "Missing sidecar decoder";
inline constexpr char kNoImage[] = "No full-resolution image in the file";
inline constexpr char kGridTooSmall[] = "Grid too small: at least 2 x 2 pixels are needed";
inline constexpr char kNoDirectorySet[] = "The grid file could not be read for tile loading";

// Decoded strips and tiles kept for all GeoTIFF sources together, so that neighbouring tiles,
// whose windows overlap by their resampling margin, and the windows of one tile do not decode the
// same chunk again. One budget for the process, however many grids are open.
inline constexpr std::uint64_t kGeoTiffChunkCacheBytes = std::uint64_t{256} << 20;
std::shared_ptr<quandrel::ChunkCache> shared_geotiff_chunk_cache();

class GeoTiffSource final : public TileSource, public std::enable_shared_from_this<GeoTiffSource> {
public:
    // Opens and georeferences the grid; the error text is shown to the user.
    // processors: how many directory sets to parse (default: one per processor).
    // chunk_cache: where the load steps keep decoded chunks (null: nowhere); each source keeps
    // its chunks apart from other sources' in it.
    static std::variant<std::shared_ptr<GeoTiffSource>, std::string> open(
        std::filesystem::path path, const ProjectProjection& project,
        std::optional<unsigned> processors = std::nullopt,
        std::shared_ptr<quandrel::ChunkCache> chunk_cache = shared_geotiff_chunk_cache());

    std::string_view name() const override { return "GeoTiffFloatSource"; }
    std::span<const SlotDescriptor> outputs() const override;
    void compute(const TileRequest& request, ComputeSteps& steps) const override;
    std::optional<Extent> extent() const override { return extent_; }
    std::optional<ValueRange> value_range(const SlotId& output) const override;
    std::optional<LevelRange> level_range() const override { return level_range_; }
    std::optional<float> get_parameter(std::string_view name) const override;
    std::span<const std::string_view> parameter_names() const override;
    std::uint64_t source_hash() const override;

    const std::filesystem::path& path() const { return path_; }
    const std::optional<std::filesystem::path>& sidecar_path() const { return sidecar_path_; }
    const std::vector<GeoTiffImage>& images() const { return images_; }
    ChannelLayout channel_layout() const { return channel_layout_; }
    bool pyramids_exist() const { return pyramids_exist_; }
    std::size_t directory_set_count() const;
    // The decoded-chunk cache of the load steps; null when opened without one.
    const std::shared_ptr<quandrel::ChunkCache>& chunk_cache() const { return chunk_cache_; }

    // The EPSG projected system that draws the first image in its own axes: its own code when the
    // database holds it, else one that computes what the image's projection computes over the
    // image (a search of the database, up to a few tenths of a second). Empty when none does.
    std::optional<EpsgMatch> matching_epsg_projection() const;

    // The load step of one tile, as the CPU step runs it. Called directly, outside a step that
    // compute() made, it keeps no band for the tiles beside it.
    CpuResult load(TileCoord tile, const CancelFlag& cancel) const;

private:
    GeoTiffSource() = default;

    std::filesystem::path path_;
    std::vector<GeoTiffImage> images_;
    std::optional<std::filesystem::path> sidecar_path_;
    std::shared_ptr<MultiLock<DirectorySet>> directory_sets_;
    std::shared_ptr<quandrel::ChunkCache> chunk_cache_;
    std::uint64_t chunk_cache_key_ = 0; // the main file's key; the sidecar's is one more
    std::shared_ptr<PendingRows> pending_rows_; // with a chunk cache only
    SharedValueRange value_range_;
    Extent extent_;
    std::optional<LevelRange> level_range_;
    bool pyramids_exist_ = true;
    ChannelLayout channel_layout_ = ChannelLayout::Float;
};

} // namespace quorlith

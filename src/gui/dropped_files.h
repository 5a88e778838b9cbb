#pragma once
#include <filesystem>
#include <optional>
#include <span>

namespace quorlith::gui {

enum class DroppedFileAction { Ignore, LoadGrid, ImportShapefile };

// By the text after the last "." of the file name, ASCII case ignored: "shp" imports a
// shapefile; "tif", "tiff", no extension and no file name at all load a grid (the loader
// reports what it cannot read); anything else is ignored.
DroppedFileAction classify_dropped_file(const std::filesystem::path& path);

struct DroppedFileRequest {
    DroppedFileAction action;
    std::filesystem::path path;
};

// Only the first file dropped in a frame is handled, and only when it has a path.
std::optional<DroppedFileRequest> first_dropped_file(std::span<const std::filesystem::path> dropped);

} // namespace quorlith::gui

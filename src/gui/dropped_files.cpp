/*
 * Turns the paths of a file drop into at most one request. The file name is cut from the path text
 * and its extension after the last dot is lowercased. That extension picks a grid load, a
 * shapefile import or nothing.
 */
#include "gui/dropped_files.h"

#include <string>
#include <string_view>

namespace quorlith::gui {

namespace {

// Only A to Z change; every other byte, UTF-8 sequences included, is copied as it is.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The last component, ignoring trailing separators and "." components; none for a root,
// an empty path or one ending in "..".
std::optional<std::string_view> file_name(std::string_view path) {
    // For example "a/b/./" loses its slash, then its ".", then the next slash, leaving "a/b" and
    // the name "b".
    while (!path.empty()) {
        if (path.back() == '/') {
            path.remove_suffix(1);
        } else if (path == "." || path.ends_with("/.")) {
            path.remove_suffix(1);
        } else {
            break;
        }
    }
    // A root such as "/" or a path of only "." ends here with nothing left, which the caller loads
    // as a grid.
    if (path.empty()) return std::nullopt;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return std::nullopt;
    return name;
}

} // namespace

DroppedFileAction classify_dropped_file(const std::filesystem::path& path) {
    const std::optional<std::string_view> name = file_name(path.native());
    if (!name) return DroppedFileAction::LoadGrid;
    const std::size_t dot = name->rfind('.');
    // No dot, or only a leading one as in ".profile": no extension.
    if (dot == std::string_view::npos || dot == 0) return DroppedFileAction::LoadGrid;
    const std::string extension = ascii_lower(name->substr(dot + 1));
    if (extension == "shp") return DroppedFileAction::ImportShapefile;
    // A name ending in a dot, such as "map.", has an empty extension and still loads as a grid;
    // "scan.TIF" lowercases to "tif".
    if (extension.empty() || extension == "tif" || extension == "tiff") return DroppedFileAction::LoadGrid;
    return DroppedFileAction::Ignore;
}

std::optional<DroppedFileRequest> first_dropped_file(std::span<const std::filesystem::path> dropped) {
    if (dropped.empty() || dropped.front().empty()) return std::nullopt;
    const DroppedFileAction action = classify_dropped_file(dropped.front());
    if (action == DroppedFileAction::Ignore) return std::nullopt;
    return DroppedFileRequest{action, dropped.front()};
}

} // namespace quorlith::gui

#pragma once
// Helpers shared by the project reset, save and load.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "types/map_types/tile_data.h"

namespace quorlith {
struct AppState;
}

namespace quorlith::project_internal {

// Takes the nodes for which `doomed` holds out of the graph, then drops their queued
// requests and their tiles in the atlas and the RAM cache. One lock at a time.
void remove_graph_nodes(AppState& state, const std::function<bool(SourceId)>& doomed);

// The reset, leaving the graph nodes for which `keep` holds.
void reset_project_except(AppState& state, const std::function<bool(SourceId)>& keep);

// Whether two paths hold the same bytes: the same file, or equal size and content.
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

// A relative path without ".." that cannot leave the folder it is joined onto.
bool stays_inside_folder(const std::filesystem::path& stored);

// The text of a project file (index 0), read through the regular-file opener, at most the
// project size limit and valid UTF-8; or the read error in its diagnostic form (index 1).
std::variant<std::string, std::string> read_project_text(const std::filesystem::path& path);

// Repairs what interrupted saves and exports left in a project folder and its `annotations`,
// from their plans: a save that ended before its project.toml was in place is undone, one
// that ended after it is finished. Nothing is done while a save or an export (of any
// process) holds the lock of either folder.
void repair_project_folder(const std::filesystem::path& folder);

} // namespace quorlith::project_internal

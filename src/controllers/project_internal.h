#pragma once
// Helpers shared by the project reset, save and load.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/folder_lock.h"
#include "platform/staged_write.h"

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

// The locks that a load or a save holds on a project folder and the sub-folders it reads or
// changes, and what their repair left as the user left it.
struct ProjectFolderHold {
    std::vector<std::unique_ptr<platform::FolderLock>> locks;
    std::vector<std::string> notes;
    // Some lock could not be made there (a read-only view, a full disk): nothing keeps a save out.
    bool without_lock = false;
};

// Takes the locks of a project folder, waiting up to `wait` while they are held as a second
// save does, and repairs what interrupted saves and exports left there, from their plans: a
// save that ended before its project.toml was in place is undone, one that ended after it is
// finished. Exclusive (a save): the folder, `annotations` and `grids`. Shared (a load): the
// folder and `annotations`, beside other loads; when a repair is due they are taken
// exclusively instead, and kept so. A load from a folder it cannot write (a read-only disk, a
// full one, no permission) leaves what it finds there and reads the folder as it lies, where
// that is the previous project or the new one whole. Else the error text: a lock not had, or a
// repair that left the folder as it was (and says where the previous files are). `watch`
// follows the waits for the locks and cancels them.
std::variant<ProjectFolderHold, std::string> hold_project_folder(
    const std::filesystem::path& folder, platform::LockMode mode,
    std::chrono::milliseconds wait = platform::kWriterLockWait, platform::LockWaitWatch* watch = nullptr);

} // namespace quorlith::project_internal

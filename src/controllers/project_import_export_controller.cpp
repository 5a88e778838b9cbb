/*
 * Helpers for quoting paths and naming projects after their folder, plus the project reset. Graph
 * sources are removed by a predicate, and their queued requests and cached tiles are cleared
 * afterwards. reset_project_except clears all project state but the sources it keeps.
 */
#include "controllers/project_import_export_controller.h"

#include <set>

#include "appstate/app_state.h"
#include "controllers/project_changes.h"
#include "controllers/project_internal.h"
#include "util/utf8.h"

namespace quorlith {

// Each backslash and double quote gets a backslash before it, so a"b\c becomes "a\"b\\c".
std::string quoted_path(const std::filesystem::path& path) {
    const std::string text = to_valid_utf8(path.string());
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string project_name_of(const std::filesystem::path& folder) {
    std::filesystem::path p = folder;
    // A trailing separator leaves an empty filename: "/data/proj/" steps up to "/data/proj" and
    // names "proj", while the root, its own parent, stays as it is.
    if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    return to_valid_utf8(p.filename().string());
}

namespace project_internal {

void remove_graph_nodes(AppState& state, const std::function<bool(SourceId)>& doomed) {
    std::vector<SourceId> removed;
    {
        auto graph = state.compositor->graph()->lock();
        auto& sources = graph->sources();
        for (auto it = sources.begin(); it != sources.end();) {
            if (doomed(it->first)) {
                removed.push_back(it->first);
                it = sources.erase(it);
            } else {
                ++it;
            }
        }
    }
    // With nothing removed, neither queue nor cache is locked.
    if (removed.empty()) return;
    {
        // The graph lock is already released; queue and cache are locked one after the other,
        // never together.
        auto queue = state.compositor->render_queue()->lock();
        for (SourceId id : removed) queue->cancel_requests_for_source(id);
    }
    {
        auto cache = state.compositor->tile_cache()->lock();
        for (SourceId id : removed) cache->remove_tiles_of_source(id);
    }
}

void reset_project_except(AppState& state, const std::function<bool(SourceId)>& keep) {
    state.annotation_layers = {};
    state.derivative_graphs = {};
    state.grids = {};
    state.maps = {};
    state.selected_annotation_layer.reset();
    state.selected_map.reset();
    *state.project_folder->lock() = std::nullopt;
    state.project_file_seen.reset();
    state.project_name.clear();
    // The generation counter changes with every reset.
    ++state.project_generation;
    // Dropped outside the lock: a window's destructor may want the window list itself.
    MapWindowTable map_windows;
    DialogList dialogs;
    map_windows.swap(state.windows->lock()->map_windows);
    dialogs.swap(state.windows->lock()->dialogs);
    map_windows.clear();
    dialogs.clear();
    // The predicate is inverted: sources `keep` rejects are removed.
    remove_graph_nodes(state, [&](SourceId id) { return !keep(id); });
}

} // namespace project_internal

void reset_project(AppState& state) {
    project_internal::reset_project_except(state, [](SourceId) { return false; });
    // Nothing is kept, and the empty project then counts as saved.
    mark_project_unchanged(state);
}

} // namespace quorlith

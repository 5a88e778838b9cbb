#include "controllers/project_import_export_controller.h"

#include <set>

#include "appstate/app_state.h"
#include "controllers/project_internal.h"

namespace quorlith {

std::string quoted_path(const std::filesystem::path& path) {
    const std::string text = path.string();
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
    if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    return project_internal::valid_utf8(p.filename().string());
}

namespace project_internal {

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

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
    if (removed.empty()) return;
    {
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
    state.project_name.clear();
    // Dropped outside the lock: a window's destructor may want the window list itself.
    MapWindowTable map_windows;
    DialogList dialogs;
    map_windows.swap(state.windows->lock()->map_windows);
    dialogs.swap(state.windows->lock()->dialogs);
    map_windows.clear();
    dialogs.clear();
    remove_graph_nodes(state, [&](SourceId id) { return !keep(id); });
}

} // namespace project_internal

void reset_project(AppState& state) {
    project_internal::reset_project_except(state, [](SourceId) { return false; });
}

} // namespace quorlith

/*
 * Builds an AppState with fresh, empty shared window, task, area-table, plugin and statistics
 * containers and a compositor over the in-memory FakeAtlasBackend, so grids can be loaded and
 * shown without GL. The compositor gets an empty Graph and a one-thread render pool; colormaps
 * come from the embedded table and the projection is the project default.
 */
#pragma once
// The application state that loading and showing grids touches, over an in-memory atlas.

#include <memory>

#include "appstate/app_state.h"
#include "gui/map/colormaps.h"
#include "support/fake_pipeline.h"

namespace quorlith::testing {

inline AppState in_memory_app_state() {
    AppState s;
    s.windows = std::make_shared<Guarded<WindowList>>();
    s.tasks = std::make_shared<Guarded<TaskList>>();
    s.map_area_tables = std::make_shared<Guarded<MapAreaTables>>();
    s.map_plugin_lists = std::make_shared<Guarded<MapPluginLists>>();
    s.statistics = std::make_shared<Guarded<MapStatistics>>();
    CompositorOptions options;
    options.render_queue.pool_threads = 1;
    s.compositor = Compositor::create_with_backend(Graph{}, std::make_unique<FakeAtlasBackend>(16), 0, options);
    auto colormaps = std::make_shared<ColormapTable>();
    colormaps->set = ColormapSet::from_embedded_table();
    s.colormaps = colormaps;
    s.projection = default_project_projection();
    return s;
}

} // namespace quorlith::testing

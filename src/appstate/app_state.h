#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appstate/display_state.h"
#include "gui/map/colormaps.h"
#include "gui/map/coordinate_readout.h"
#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/derivatives.h"
#include "gui/map/infrastructure/statistics.h"
#include "modules/module_tabs.h"
#include "types/gui_types/map_plugin.h"
#include "types/gui_types/window_types.h"
#include "types/map_types/annotation_types.h"
#include "types/map_types/grid_types.h"
#include "types/map_types/map_area_tables.h"
#include "types/map_types/map_instance_types.h"
#include "types/map_types/project_projection.h"
#include "util/clock.h"
#include "util/guarded.h"

namespace quorlith {

struct ProjectContent;
struct ProjectFileSeen;

// The status bar's estimate of how fast tiles load.
struct LoadingRate {
    std::vector<float> samples;
    TimePoint stamp{};
    std::uint64_t finished = 0;
    std::uint64_t peak = 0; // largest queued total since the queue was last empty
    float rate = 1.0f;
};

// Hue, saturation, value and alpha of the colour the next annotation layer gets.
struct HsvaColor {
    float h = 0.0f, s = 0.0f, v = 0.0f, a = 0.0f;
};
// The first annotation layer's hue (a red); each new layer's hue is the last one's plus
// the step, modulo 1, so neighbouring layers differ clearly.
inline constexpr float kFirstAnnotationHue = 0.026493430137634277f;
inline constexpr float kAnnotationHueStep = 0.13f;

// The colormap table with its two textures, shared read-only after setup.
struct ColormapTable {
    ColormapSet set;
    gl::Texture texture;     // 1D array, one layer per colormap (the layer shader's)
    gl::Texture gui_texture; // "Colormaps": one row per colormap
};

// Everything the subsystems share. Owned by the GUI thread, which reads and writes it
// without locks; the shared pointers are what other threads and paint callbacks reach.
struct AppState {
    std::optional<MapPoint> cursor_position; // map coordinates under the pointer
    std::optional<MapId> selected_map;
    std::optional<std::uint64_t> selected_annotation_layer;
    std::string project_name;
    std::vector<std::shared_ptr<const DerivativeKind>> derivative_kinds;
    ProjectProjection projection;
    AnimatedView view;
    SharedGuarded<std::optional<std::filesystem::path>> project_folder;
    // Grows with every reset (new project, load): a save that ends later knows whether the
    // project it saved is still the open one.
    std::uint64_t project_generation = 0;
    // What the last save, load or new project left: closing asks before work beyond it is lost.
    std::shared_ptr<const ProjectContent> saved_content;
    // The project.toml the open project was loaded from or last saved as (none after a reset).
    std::shared_ptr<const ProjectFileSeen> project_file_seen;
    std::map<GridId, GridMetadata> grids;
    std::map<DerivativeGraphId, DerivativeGraph> derivative_graphs;
    std::map<MapId, MapInstance> maps;
    std::map<std::uint64_t, AnnotationLayer> annotation_layers;
    CoordDisplayMode coord_display_mode = CoordDisplayMode::DecimalDegrees;
    WindowLayout window_layout = WindowLayout::Grid;
    ZoomRequest zoom_request;
    LoadingRate loading;
    SharedGuarded<MapStatistics> statistics;
    HsvaColor next_annotation_color{kFirstAnnotationHue, 1.0f, 1.0f, 1.0f};
    bool view_changed = false;
    bool show_style_designer = false;
    std::shared_ptr<Compositor> compositor;
    std::shared_ptr<const ColormapTable> colormaps;
    TimePoint last_status_time{};
    AnnotationToolState annotation_tool; // the Annotations tab's mode
    SharedTaskList tasks;
    SharedWindowList windows;
    SharedMapAreaTables map_area_tables;
    SharedMapPluginLists map_plugin_lists;
    // Maps whose windows' view navigation ran this frame. Their layers are re-ranged once
    // the window list is unlocked again: the statistics lock comes before the window list.
    std::vector<MapId> maps_to_rerange;
    ModuleKind active_module = ModuleKind::Project;
    ModuleKind requested_module = ModuleKind::None;
};

} // namespace quorlith

/*
 * Builds the starting AppState in one pass. It creates the shared guarded containers for windows,
 * tables, tasks and statistics, the colormap set with its GL textures, and the compositor over an
 * empty graph. The graph then gets a logo source and a hillshade derivative fed from the logo's
 * output. The start map shows both as layers, the logo first and the hillshade after it at 0.2
 * opacity. The state is returned by value with that map selected, a zoom to all maps requested and
 * the About window queued.
 */
#include "setup/gl_setup.h"

#include "gui/map/colormap_textures.h"
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"
#include "gui/windows/about_window.h"
#include "types/map_types/colormap_range.h"
#include "util/fatal.h"

namespace quorlith {

AppState setup_gl_resources(ImGuiContext* /*gui*/, const GlSetupOptions& options) {
    AppState state;
    state.windows = std::make_shared<Guarded<WindowList>>();
    const gl::GlContext& gl = gl::require_gl_context();

    auto colormaps = std::make_shared<ColormapTable>();
    colormaps->set = ColormapSet::from_embedded_table();
    // The texture size comes from the set itself: its width and the number of colormaps it holds.
    ColormapTextures textures =
        create_colormap_textures(gl, colormaps->set.width, static_cast<std::uint32_t>(colormaps->set.count()),
                                 colormaps->set.texture_data);
    colormaps->texture = std::move(textures.texture);
    colormaps->gui_texture = std::move(textures.gui_texture);
    // The GUI draws the "Colormaps" texture by its GL name; nothing to register beyond that.

    state.compositor = Compositor::create(Graph{}, gl, colormaps->texture.get(), options.compositor);
    state.colormaps = colormaps;
    state.loading.stamp = std::chrono::steady_clock::now();

    state.map_area_tables = std::make_shared<Guarded<MapAreaTables>>();
    state.project_folder = std::make_shared<Guarded<std::optional<std::filesystem::path>>>();
    state.statistics = std::make_shared<Guarded<MapStatistics>>();
    state.tasks = std::make_shared<Guarded<TaskList>>();
    state.map_plugin_lists = std::make_shared<Guarded<MapPluginLists>>();
    state.projection = default_project_projection();
    state.last_status_time = std::chrono::steady_clock::now();

    Guarded<Graph>& graph = *state.compositor->graph();
    SourceId logo_id;
    {
        // Each lock lasts only for its block, so the graph is unlocked again by the time the
        // hillshade kind receives it below.
        auto locked = graph.lock();
        logo_id = locked->add_source(std::make_shared<QuorlithLogoSource>(Extent{0.0, 0.0, 256.0, 256.0}));
    }
    std::optional<SlotId> logo_output;
    {
        auto locked = graph.lock();
        logo_output = locked->get_source(logo_id).output_slot(0);
    }
    // Without an output 0, neither the logo layer nor the hillshade input can be built, so setup
    // stops with a fatal error.
    if (!logo_output) fatal("The logo source has no output 0");

    state.derivative_kinds = derivative_kinds();
    std::shared_ptr<const DerivativeKind> hillshade_kind;
    // There is no break, so if more than one kind is named Hillshade, the last one found is used.
    for (const auto& kind : state.derivative_kinds)
        if (kind->name() == "Hillshade") hillshade_kind = kind;
    if (!hillshade_kind) fatal("No Hillshade derivative kind");
    const SlotId inputs[] = {*logo_output};
    DerivativeGraph hillshade = hillshade_kind->create(graph, inputs);
    const DerivativeGraphId hillshade_id = hillshade.id;
    const SlotId hillshade_output = hillshade.output;
    state.derivative_graphs.insert_or_assign(hillshade_id, std::move(hillshade));

    MapInstance start;
    start.id = next_map_id();
    start.name = "Default Map";
    start.visible = true;
    const std::vector<std::string>& names = colormaps->set.names;
    RenderLayer logo;
    logo.id = next_render_layer_id();
    logo.name = "Quorlith Logo";
    logo.output = *logo_output;
    logo.layer_type = TileDataKind::Float;
    logo.colormap = ColormapSettings::default_preset(names);
    logo.opacity = 1.0f;
    // Each layer's starting range is derived from the compositor's value range for that layer's
    // own output.
    start_range(logo, state.compositor->get_value_range(logo.output));
    start.layers.push_back(std::move(logo));
    RenderLayer shade;
    shade.id = next_render_layer_id();
    shade.name = "Hillshade";
    shade.output = hillshade_output;
    shade.layer_type = TileDataKind::Float;
    shade.derivative_graph_id = hillshade_id;
    shade.colormap = ColormapSettings::overlay_preset(names);
    shade.opacity = 0.2f;
    start_range(shade, state.compositor->get_value_range(shade.output));
    start.layers.push_back(std::move(shade));
    const MapId start_id = start.id;
    state.maps.insert_or_assign(start_id, std::move(start));

    // The start map is the only map inserted here, so it is the one selected.
    state.selected_map = state.maps.begin()->first;
    state.zoom_request = ZoomRequest{ZoomKind::AllMaps, 0};

    add_dialog(*state.windows, std::make_unique<AboutWindow>(next_window_id()));
    return state;
}

} // namespace quorlith

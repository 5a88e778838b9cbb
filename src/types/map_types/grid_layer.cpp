/*
 * Finds or creates the GeoTIFF source node that feeds a grid, then appends a map render layer that
 * reads that node's first output. get_or_create_source reuses the id already recorded in the grid,
 * or else opens the file, adds it to the graph and records the new id. add_grid_layer holds the
 * graph lock while it does this.
 */
#include "types/map_types/grid_layer.h"

#ifdef QUORLITH_HAS_GRID_LAYERS

#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "util/fatal.h"
#include "util/log.h"

namespace quorlith {

std::optional<SourceId> get_or_create_source(GridMetadata& grid, Graph& graph, const ProjectProjection& project) {
    // A recorded id that is missing from the graph is fatal; it is never silently reopened.
    if (const auto& id = grid.source_id()) {
        if (!graph.contains(*id)) fatal("GridMetadata has stored id but graph hasn't!");
        return *id;
    }
    auto opened = GeoTiffSource::open(grid.path, project);
    // Any variant alternative other than the source pointer means the open failed; no id is
    // recorded, so a later call tries again.
    auto* source = std::get_if<std::shared_ptr<GeoTiffSource>>(&opened);
    if (source == nullptr) return std::nullopt;
    const SourceId id = graph.add_source(std::move(*source));
    grid.set_source_id(id);
    return id;
}

RenderLayer* add_grid_layer(MapInstance& map, const ProjectProjection& project, Guarded<Graph>& graph,
                            std::span<const std::string> colormap_names, GridMetadata& grid) {
    auto locked = graph.lock();
    const auto id = get_or_create_source(grid, *locked, project);
    if (!id) {
        QLOG_ERROR("quorlith::types::map_types::map_instance_types",
                   "Could not add grid to map since something in the graph creation went wrong");
        return nullptr;
    }
    // Output slot 0 is the only slot read; a source without it is fatal.
    const auto output = locked->get_source(*id).output_slot(0);
    if (!output) fatal("GeoTIFF source has no outputs");

    RenderLayer layer;
    layer.id = next_render_layer_id();
    layer.name = grid.name;
    layer.output = *output;
    layer.layer_type = grid.is_rgba ? TileDataKind::Rgba : TileDataKind::Float;
    layer.visible = true;
    layer.opacity = 1.0f;
    const ColormapSettings default_preset = ColormapSettings::default_preset(colormap_names);
    if (!grid.is_rgba) layer.colormap = default_preset;
    // The first layer on an empty map is fully opaque. Each later layer is drawn at 0.2 opacity
    // with the overlay colormap, so the layers below show through. RGBA grids never get a
    // colormap.
    if (!map.layers.empty()) {
        layer.opacity = 0.2f;
        if (!grid.is_rgba) layer.colormap = ColormapSettings::overlay_preset(colormap_names);
    }
    map.layers.push_back(std::move(layer));
    return &map.layers.back();
}

RenderLayer* add_grid_layer(MapInstance& map, const ProjectProjection& project, const Compositor& compositor,
                            std::span<const std::string> colormap_names, GridMetadata& grid) {
    return add_grid_layer(map, project, *compositor.graph(), colormap_names, grid);
}

} // namespace quorlith

#endif

#include "gui/map/grid_layers.h"

#include <variant>

#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "types/map_types/colormap_range.h"
#include "util/fatal.h"
#include "util/log.h"

namespace quorlith {

std::optional<RenderLayer> add_grid_layer(MapInstance& map, const ProjectProjection& projection,
                                          Compositor& compositor, const ColormapSet& colormaps, GridMetadata& grid) {
    auto graph = compositor.graph()->lock();
    SourceId id;
    // Sample-value tags are all a grid's source knows of its range before it loads a tile; a
    // node already shown may have widened its range from some tiles only.
    std::optional<ValueRange> declared;
    if (grid.source_id()) {
        id = *grid.source_id();
        if (!graph->contains(id)) fatal("GridMetadata has stored id but graph hasn't!");
    } else {
        auto opened = GeoTiffSource::open(grid.path, projection);
        if (std::holds_alternative<std::string>(opened)) {
            QLOG_ERROR("quorlith::types::map_types::map_instance_types",
                       "Could not add grid to map since something in the graph creation went wrong");
            return std::nullopt;
        }
        auto source = std::get<std::shared_ptr<GeoTiffSource>>(std::move(opened));
        declared = source->value_range({});
        id = graph->add_source(std::move(source));
        grid.set_source_id(id);
    }
    const std::optional<SlotId> output = graph->get_source(id).output_slot(0);
    if (!output) fatal("GeoTIFF source has no outputs");

    RenderLayer layer;
    layer.id = next_render_layer_id();
    layer.name = grid.name;
    layer.layer_type = grid.is_rgba ? TileDataKind::Rgba : TileDataKind::Float;
    layer.output = *output;
    layer.visible = true;
    layer.opacity = 1.0f;
    // Looked up for every grid, so a table without "Blues" is fatal even for overlays.
    const ColormapSettings preset = ColormapSettings::default_preset(colormaps.names);
    if (!grid.is_rgba) layer.colormap = preset;
    if (!map.layers.empty()) {
        layer.opacity = 0.2f;
        if (!grid.is_rgba) layer.colormap = ColormapSettings::overlay_preset(colormaps.names);
    }
    start_range(layer, declared);
    map.layers.push_back(layer);
    return layer;
}

} // namespace quorlith

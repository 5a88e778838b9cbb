// The whole program with one annotation layer of each kind seeded over the start map and
// the About window accepted, the Annotations tab open, for the screenshot check under Xvfb. Runs until closed or killed.


#include "appstate/app_state.h"
#include "seeded_app.h"
#include "gui/windows/map_plugins/view_navigation.h"
#include "util/fatal.h"

namespace {

using namespace quorlith;

AnnotationLayer layer(AnnotationData data, Rgba8 colour) {
    AnnotationLayer l;
    l.id = next_annotation_layer_id();
    l.name = std::string(to_string(data.type()));
    l.data = std::move(data);
    l.color = colour;
    l.display_size = 12.0f;
    l.display_opacity = 1.0f;
    return l;
}

// Four layers in the four quarters of the start map's extent: points green, areas cyan,
// boxes magenta, polygons yellow.
void seed(AppState& state) {
    AppStateZoomTargets targets(state);
    const auto extent = zoom_request_extent(ZoomRequest{ZoomKind::AllMaps, 0}, targets, *state.compositor->graph());
    if (!extent) fatal("The start map has no extent");
    const double w = extent->max_x - extent->min_x, h = extent->max_y - extent->min_y;
    auto at = [&](double fx, double fy) { return MapPoint{extent->min_x + fx * w, extent->min_y + fy * h}; };
    const double r = 0.08 * w;
    const MapPoint polygon[] = {at(0.6, 0.15), at(0.9, 0.2), at(0.8, 0.45), at(0.72, 0.28)};
    for (AnnotationLayer l :
         {layer({AnnotationData::Points{at(0.2, 0.8), at(0.3, 0.7)}}, {0, 255, 0, 255}),
          layer({AnnotationData::Areas{{at(0.75, 0.75).x, at(0.75, 0.75).y, r}}}, {0, 255, 255, 255}),
          layer({AnnotationData::BoundingBoxes{bounding_box_from_corners(at(0.1, 0.1), at(0.35, 0.35))}},
                {255, 0, 255, 255}),
          layer({AnnotationData::Polygons{PolygonAnnotation(polygon)}}, {255, 255, 0, 255})})
        state.annotation_layers[l.id] = l;
    state.selected_annotation_layer = state.annotation_layers.rbegin()->first;
    state.requested_module = ModuleKind::Annotations;
    screenshot::accept_terms(state);
}

} // namespace

int main() { return quorlith::screenshot::run_seeded_app("Quorlith annotations", seed); }

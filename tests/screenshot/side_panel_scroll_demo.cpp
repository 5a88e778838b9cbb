// The whole program with more map rows than the side panel is tall and one annotation layer in
// magenta, whose row (its "●" in the layer's colour) stands below the panel at start, for the
// screenshot check that scrolls the panel with the wheel. The layer is empty, so magenta shows
// nowhere else. The terms are taken as accepted. Runs until closed or killed.

#include <string>

#include "appstate/app_state.h"
#include "seeded_app.h"

namespace {

using namespace quorlith;

void seed(AppState& state) {
    for (int i = 1; i <= 16; ++i) {
        MapInstance map;
        map.id = next_map_id();
        map.name = "Survey " + std::to_string(i);
        map.visible = false;
        state.maps.insert_or_assign(map.id, map);
    }
    AnnotationLayer marks;
    marks.id = next_annotation_layer_id();
    marks.name = "Survey marks";
    marks.color = {255, 0, 255, 255};
    marks.data = AnnotationData::empty_of(AnnotationType::Points);
    state.annotation_layers[marks.id] = marks;
    screenshot::accept_terms(state);
}

} // namespace

int main() { return quorlith::screenshot::run_seeded_app("Quorlith", seed); }

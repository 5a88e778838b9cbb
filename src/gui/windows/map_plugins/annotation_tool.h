#pragma once
#include "types/gui_types/map_plugin.h"

namespace quorlith {

// The second plugin of every map window, after view navigation. Drawing and editing
// annotation layers come later; for now it only holds its place in the running order.
class AnnotationTool final : public MapPlugin {
public:
    void show(const MapArea& /*area*/, AppState& /*state*/) override {}
};

} // namespace quorlith

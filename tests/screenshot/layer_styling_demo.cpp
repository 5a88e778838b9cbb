// The whole program with the start map's logo layer styled through "CMRmap" with a range of
// two standard deviations, the About window accepted, for the screenshot check under Xvfb that
// opens the layer's histogram with a click. Runs until closed or killed.
#include <algorithm>

#include "appstate/app_state.h"
#include "seeded_app.h"
#include "util/fatal.h"

namespace {

using namespace quorlith;

void seed(AppState& state) {
    const auto& names = state.colormaps->set.names;
    const auto cmr = std::find(names.begin(), names.end(), "CMRmap");
    if (cmr == names.end()) fatal("The colormap table has no CMRmap");
    bool styled = false;
    for (auto& [id, map] : state.maps)
        for (auto& layer : map.layers)
            if (layer.name.find("Logo") != std::string::npos && layer.colormap) {
                layer.colormap->colormap =
                    ColormapId::at(static_cast<std::uint64_t>(cmr - names.begin()), names.size());
                layer.colormap->range_mode = range_mode::StandardDeviations{2.0f};
                layer.colormap->needs_rerange = true;
                styled = true;
            }
    if (!styled) fatal("The start map has no logo layer");
    screenshot::accept_terms(state);
}

} // namespace

int main() { return quorlith::screenshot::run_seeded_app("Quorlith layer styling", seed); }
